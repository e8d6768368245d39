// Small pieces that the benchmarks share: reading "--name N" options and the
// calling thread's CPU time. Header-only; any thread.
#pragma once

#include <time.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::bench {

// Reads "--name N" pairs into the named counters; N is a whole number from 1
// to 1,000,000. False with a message on an unknown option or a bad number.
inline bool parseCountOptions(int argc, char** argv, const std::vector<std::pair<std::string_view, int*>>& counters,
                              std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    int* target = nullptr;
    for (const auto& [name, counter] : counters) {
      if (flag == name) target = counter;
    }
    if (!target) {
      error = "unknown option " + std::string(flag);
      return false;
    }
    char* end = nullptr;
    const long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
    if (!end || *end != '\0' || value <= 0 || value > 1000000) {
      error = std::string(flag) + " needs a positive number";
      return false;
    }
    *target = static_cast<int>(value);
    ++i;
  }
  return true;
}

// CPU time of the calling thread: tells a handler's own work from time spent
// waiting for a processor on a busy machine.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace talvo::bench
