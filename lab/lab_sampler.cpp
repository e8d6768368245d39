/*
 * Turns the probe's running CPU total into a percentage by remembering the previous reading, so
 * each call ends one interval and starts the next.
 */
#include "lab/lab_sampler.h"
#include "base/json_value.h"

#include <algorithm>

namespace talvo {

Json LabSampler::sample() {
  const platform::ProcessReading reading = probe_.read();
  const double interval = sampleTime_ > 0 ? reading.uptimeSeconds - sampleTime_ : 0;
  Json sample = Json::object();
  sample["cpuPercent"] = nullptr;
  // 0.5 CPU seconds over 2 seconds give 25; a total that went down gives 0.
  if (sampleTime_ > 0 && interval > 0)
    sample["cpuPercent"] = std::max(0.0, (reading.cpuSeconds - cpuTime_) / interval * 100);
  sample["rssBytes"] = nullptr;
  if (reading.rssBytes) sample["rssBytes"] = *reading.rssBytes;
  sample["sampleIntervalMs"] = nullptr;
  if (interval > 0) sample["sampleIntervalMs"] = interval * 1000;
  sample["source"] = "controller-process";
  cpuTime_ = reading.cpuSeconds;
  sampleTime_ = reading.uptimeSeconds;
  return sample;
}

}  // namespace talvo
