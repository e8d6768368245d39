// The main loop, as the core sees it.
//
// Threads: post() may be called from any thread; the work runs on the main
// thread in the order posted. isCurrent() answers for the calling thread.
// Lifetime: owned by the backend for the whole run; work still queued when
// the loop ends is dropped without running.
#pragma once

#include <functional>

namespace talvo::platform {

using Task = std::function<void()>;

class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(Task task) = 0;
  virtual bool isCurrent() const = 0;
};

}  // namespace talvo::platform
