// A serial queue with one worker thread: work runs in submission order, one
// task at a time. The queue owns its thread; destruction finishes the queued
// work and joins it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/serial_queue.h"

namespace talvo::platform {

class ThreadQueue final : public SerialQueue {
 public:
  explicit ThreadQueue(std::string label);
  ~ThreadQueue() override;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  const std::string& label() const override { return label_; }
  void async(Task task) override;
  bool sync(Task task) override;
  bool isCurrent() const override { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void run();

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace talvo::platform
