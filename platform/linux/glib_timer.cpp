#include "platform/linux/glib_timer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace talvo::platform::glib {

GlibRepeatingTimer::GlibRepeatingTimer(double intervalSeconds, Task fire) : fire_(std::move(fire)) {
  const auto ms = static_cast<guint>(std::lround(std::max(intervalSeconds, 0.001) * 1000));
  source_ = g_timeout_add(ms, onFire, this);
}

GlibRepeatingTimer::~GlibRepeatingTimer() { g_source_remove(source_); }

gboolean GlibRepeatingTimer::onFire(gpointer data) {
  // The callback may destroy the timer; the source stays until then.
  Task fire = static_cast<GlibRepeatingTimer*>(data)->fire_;
  fire();
  return G_SOURCE_CONTINUE;
}

ProcessReading LinuxProcessProbe::read() {
  ProcessReading reading;
  // CLOCK_MONOTONIC: time since boot, not counting suspend.
  reading.uptimeSeconds = static_cast<double>(g_get_monotonic_time()) / 1e6;
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    reading.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                         static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  }
  // statm: total and resident size in pages.
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    unsigned long long total = 0, resident = 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (std::fscanf(statm, "%llu %llu", &total, &resident) == 2 && page > 0) {
      reading.rssBytes = resident * static_cast<std::uint64_t>(page);
    }
    std::fclose(statm);
  }
  return reading;
}

}  // namespace talvo::platform::glib
