#include "lab/lab_tick.h"

#include <utility>

#include "base/json_value.h"
#include "protocol/lab.h"

namespace talvo {

LabTick::LabTick(platform::TimerMaker& timers, platform::ProcessProbe& probe, LabOwner& owner, const LabPeriod& period,
                 Answered answered)
    : timers_(timers), owner_(owner), period_(period), answered_(std::move(answered)), sampler_(probe) {}

void LabTick::start(platform::Task fire) { timer_ = timers_.startRepeatingTimer(1.0, std::move(fire)); }

void LabTick::stop() {
  pending_ = false;
  timer_.reset();
}

bool LabTick::due() const {
  return owner_.labOwnerAuthorized() && period_.enabled && !pending_ && owner_.labMainTrusted();
}

void LabTick::send() {
  pending_ = true;
  const Generation::Ticket ticket = period_.generation.ticket();
  Json sample = sampler_.sample();
  std::optional<std::string> text = compactJson(sample);
  if (!text) {
    pending_ = false;
    return;
  }
  owner_.evaluateInMainView(
      std::string(protocol::lab::kTickCall) + *text + ") ?? null",
      [this, alive = guard_.token(), sample = std::move(sample), ticket](bool ok, std::string resultJSON) {
        if (alive.alive()) answered(ok, resultJSON, sample, ticket);
      });
}

void LabTick::answered(bool ok, const std::string& resultJSON, const Json& sample, Generation::Ticket ticket) {
  // Whatever the answer, the next tick may go.
  pending_ = false;
  if (!ok || !period_.enabled || !period_.generation.current(ticket)) return;
  std::optional<Json> payload = parseJson(resultJSON);
  if (!payload || !payload->is_object()) return;
  (*payload)["localProcess"] = sample;
  answered_(std::move(*payload));
}

}  // namespace talvo
