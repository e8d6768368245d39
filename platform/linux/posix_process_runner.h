// ProcessRunner over posix_spawn: the child gets an empty signal mask and
// default signal actions whatever the calling thread had (GLib and GTK block
// or ignore some), its standard output and error on /dev/null, and every
// descriptor above 2 closed, also those opened without close-on-exec.
//
// Threads: run() may be called from any thread, several at once; it waits
// for its own child only, so GLib's child watches are left alone.
// Lifetime: the object has no state of its own.
#pragma once

#include "platform/process_runner.h"

namespace talvo::platform::glib {

class PosixProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(const std::vector<std::string>& argv) override;
};

}  // namespace talvo::platform::glib
