// MainThread over the GLib default main context, which the GTK main loop runs.
//
// Threads: post may be called from any thread; the work runs on the main
// thread, in the order posted. The object has no state of its own.
#pragma once

#include "platform/main_thread.h"

namespace talvo::platform::glib {

class GlibMainThread final : public MainThread {
 public:
  void post(Task task) override;
  // The thread that owns the default main context, which GTK runs.
  bool isCurrent() const override;
};

// Platform::runDetached: work runs on a new detached thread, then done on
// the default main context, reached without any object that quitting
// destroys.
void runDetached(Task work, Task done);

}  // namespace talvo::platform::glib
