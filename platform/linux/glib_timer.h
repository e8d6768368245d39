// RepeatingTimer over a GLib timeout on the default main context, and the
// ProcessProbe over getrusage, /proc/self/statm and the monotonic clock.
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

class GlibRepeatingTimer final : public RepeatingTimer {
 public:
  GlibRepeatingTimer(double intervalSeconds, Task fire);
  ~GlibRepeatingTimer() override;
  GlibRepeatingTimer(const GlibRepeatingTimer&) = delete;
  GlibRepeatingTimer& operator=(const GlibRepeatingTimer&) = delete;

 private:
  static gboolean onFire(gpointer data);

  Task fire_;
  guint source_ = 0;
};

class LinuxProcessProbe final : public ProcessProbe {
 public:
  ProcessReading read() override;
};

}  // namespace talvo::platform::glib
