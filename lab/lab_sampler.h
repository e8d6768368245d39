// The lab's process sample: CPU use over the time since the previous sample,
// resident size, the interval, and where the figures come from.
//
// Threads: main thread only (the tick). Lifetime: owned by LabTick; the
// probe outlives it.
#pragma once

#include "base/json.h"
#include "platform/process_probe.h"

namespace talvo {

class LabSampler {
 public:
  explicit LabSampler(platform::ProcessProbe& probe) : probe_(probe) {}

  // A new sample: cpuPercent, rssBytes, sampleIntervalMs, source. The first
  // one has no CPU use and no interval.
  Json sample();

 private:
  platform::ProcessProbe& probe_;
  double cpuTime_ = 0;     // CPU seconds at the last sample
  double sampleTime_ = 0;  // clock at the last sample; 0 before the first
};

}  // namespace talvo
