#include "lab/lab_tick.h"

#include <utility>

#include "base/json_value.h"
#include "protocol/lab.h"

namespace talvo {

LabTick::LabTick(platform::MainThread& main, platform::QueueMaker& queues, platform::TimerMaker& timers,
                 platform::ProcessProbe& probe, LabOwner& owner, const LabPeriod& period, Answered answered)
    : main_(main),
      timers_(timers),
      owner_(owner),
      period_(period),
      answered_(std::move(answered)),
      sampler_(probe),
      reader_(queues.makeSerialQueue(kLabTickQueueLabel), std::make_unique<TickAnswerReader>()) {}

void LabTick::start(platform::Task fire) { timer_ = timers_.startRepeatingTimer(1.0, std::move(fire)); }

void LabTick::stop() {
  pending_ = false;
  timer_.reset();
  // The memory kept for large answers goes with the period.
  reader_.post([](TickAnswerReader& reader) { reader.release(); });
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
  // The page's answer comes back as its JSON text, made in the page's own
  // process: a large answer then crosses as one string.
  owner_.evaluateTextInMainView(
      std::string(protocol::lab::kTickCall) + *text + std::string(protocol::lab::kTickCallEnd),
      [this, alive = guard_.token(), sample = std::move(sample), ticket](bool ok, platform::SharedText answer) {
        if (alive.alive()) answered(ok, std::move(answer), sample, ticket);
      });
}

void LabTick::answered(bool ok, platform::SharedText answer, Json sample, Generation::Ticket ticket) {
  if (!ok || !period_.enabled || !period_.generation.current(ticket)) {
    // Whatever the answer, the next tick may go.
    pending_ = false;
    return;
  }
  reader_.post([this, alive = guard_.token(), &main = main_, answer = std::move(answer), sample = std::move(sample),
                ticket](TickAnswerReader& reader) {
    std::optional<TickAnswer> read = reader.read(answer.view(), sample);
    main.post([this, alive, read = std::move(read), ticket]() mutable {
      if (alive.alive()) this->read(std::move(read), ticket);
    });
  });
}

void LabTick::read(std::optional<TickAnswer> answer, Generation::Ticket ticket) {
  // A period that ended meanwhile has freed the next tick already, and that
  // tick may be out now.
  if (!period_.generation.current(ticket)) return;
  pending_ = false;
  if (answer && period_.enabled) answered_(std::move(*answer));
}

}  // namespace talvo
