// An object that lives on one serial queue: it is used and destroyed only by
// work on that queue, so it needs no lock of its own.
//
// Threads: post() and sync() may be called from any thread except the queue's
// own worker for sync(); the object is reached only inside the work they
// submit. Lifetime: the holder owns the queue and the object; destruction
// queues the object's destruction behind the work already submitted, then
// ends the queue, which runs all of it first.
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <utility>

#include "platform/serial_queue.h"

namespace talvo::platform {

template <class T>
class QueueBound {
 public:
  // The object is made on the calling thread, before any work can reach it.
  QueueBound(std::unique_ptr<SerialQueue> queue, std::unique_ptr<T> object)
      : queue_(std::move(queue)), object_(std::move(object)) {}
  ~QueueBound() {
    queue_->async([object = object_.release()] { delete object; });
    queue_.reset();
  }
  QueueBound(const QueueBound&) = delete;
  QueueBound& operator=(const QueueBound&) = delete;

  void post(std::function<void(T&)> work) {
    queue_->async([object = object_.get(), queue = queue_.get(), work = std::move(work)] {
      assert(queue->isCurrent());
      work(*object);
    });
  }
  // Runs the work on the queue and waits for it; false when called from the
  // queue itself.
  bool sync(std::function<void(T&)> work) {
    return queue_->sync([object = object_.get(), &work] { work(*object); });
  }
  SerialQueue& queue() { return *queue_; }

 private:
  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<T> object_;
};

}  // namespace talvo::platform
