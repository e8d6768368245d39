// RepeatingTimer over a GLib source on the default main context, and the
// ProcessProbe over getrusage, /proc/self/statm and the monotonic clock.
//
// The timer keeps a fixed schedule: start + k * interval. A fire that comes
// late (the main loop was busy) does not push the later ones back, and fire
// times that passed meanwhile are not made up: the timer fires once, then at
// the next time of the schedule still ahead. (A plain GLib timeout re-arms
// from the moment it ran, so every delay would add up.)
//
// Threads: main thread only. GTK runs menus, dialogs and live resizes as
// nested loops over the same context, so the timeout fires during them too.
// Lifetime: destroying the timer removes its source; no fire follows.
#pragma once

#include <glib.h>

#include "platform/main_thread.h"
#include "platform/process_probe.h"
#include "platform/timer.h"

namespace talvo::platform::glib {

// The next fire time of a fixed schedule, in microseconds of the monotonic
// clock: the first scheduled + k * interval (k >= 1) that is after now.
// interval > 0.
gint64 nextScheduledFire(gint64 scheduled, gint64 now, gint64 interval);

class GlibRepeatingTimer final : public RepeatingTimer {
 public:
  GlibRepeatingTimer(double intervalSeconds, Task fire);
  ~GlibRepeatingTimer() override;
  GlibRepeatingTimer(const GlibRepeatingTimer&) = delete;
  GlibRepeatingTimer& operator=(const GlibRepeatingTimer&) = delete;

 private:
  static gboolean onFire(gpointer data);

  Task fire_;
  gint64 interval_ = 0;   // microseconds
  gint64 scheduled_ = 0;  // the fire time the source is set for
  GSource* source_ = nullptr;
};

class LinuxProcessProbe final : public ProcessProbe {
 public:
  ProcessReading read() override;
};

}  // namespace talvo::platform::glib
