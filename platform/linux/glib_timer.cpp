#include "platform/linux/glib_timer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvo::platform::glib {

gint64 nextScheduledFire(gint64 scheduled, gint64 now, gint64 interval) {
  if (now < scheduled) return scheduled + interval;
  return scheduled + ((now - scheduled) / interval + 1) * interval;
}

namespace {

// A source that is ready at its ready time and runs its callback; the
// callback sets the next ready time.
gboolean dispatchScheduled(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }

GSourceFuncs scheduledFuncs = {nullptr, nullptr, dispatchScheduled, nullptr, nullptr, nullptr};

}  // namespace

GlibRepeatingTimer::GlibRepeatingTimer(double intervalSeconds, Task fire)
    : fire_(std::move(fire)), interval_(std::max<gint64>(std::llround(intervalSeconds * 1e6), 1000)) {
  scheduled_ = g_get_monotonic_time() + interval_;
  source_ = g_source_new(&scheduledFuncs, sizeof(GSource));
  g_source_set_callback(source_, onFire, this, nullptr);
  g_source_set_ready_time(source_, scheduled_);
  g_source_attach(source_, nullptr);
}

GlibRepeatingTimer::~GlibRepeatingTimer() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

gboolean GlibRepeatingTimer::onFire(gpointer data) {
  auto* timer = static_cast<GlibRepeatingTimer*>(data);
  timer->scheduled_ = nextScheduledFire(timer->scheduled_, g_get_monotonic_time(), timer->interval_);
  g_source_set_ready_time(timer->source_, timer->scheduled_);
  // The callback may destroy the timer (and with it the source); nothing of
  // it is touched afterwards.
  Task fire = timer->fire_;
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
