// A serial queue: one worker runs submitted work in submission order, one task
// at a time.
//
// Threads: async() and sync() may be called from any thread except that sync()
// from the queue's own worker is refused (it could never finish). isCurrent()
// answers whether the caller is the queue's worker.
// Lifetime: owned by the feature that asked for it (unique_ptr); destruction
// runs the work still queued and then ends the worker.
#pragma once

#include <string>

#include "platform/main_thread.h"

namespace talvo::platform {

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual const std::string& label() const = 0;
  virtual void async(Task task) = 0;
  // Runs the task on the queue and waits until it has finished. False, with
  // the task not run, when called from the queue's own worker.
  virtual bool sync(Task task) = 0;
  virtual bool isCurrent() const = 0;
};

}  // namespace talvo::platform
