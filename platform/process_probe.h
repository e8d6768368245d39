// Readings of the application's own process: the CPU time it used, its
// resident size, and a monotonic clock to put them against.
//
// Threads: main thread only. Lifetime: owned by the backend for the whole run.
#pragma once

#include <cstdint>
#include <optional>

namespace talvo::platform {

struct ProcessReading {
  double cpuSeconds = 0;                 // user plus system time; 0 when the query fails
  std::optional<std::uint64_t> rssBytes;  // resident size; empty when the query fails
  double uptimeSeconds = 0;              // monotonic clock, seconds; always positive
};

class ProcessProbe {
 public:
  virtual ~ProcessProbe() = default;
  virtual ProcessReading read() = 0;
};

}  // namespace talvo::platform
