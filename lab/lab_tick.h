// The lab's one-second tick: the repeating timer, and the round trip of one
// tick at a time to the hosted page's lab bridge, which gets the process
// sample and answers with what the lab page shows. An answer that belongs to
// an earlier lab period only frees the next tick.
//
// The page's answer may be megabytes of JSON: it is read on the lab's tick
// queue ("com.talvo.performance-ticks"), and the tick stays pending until the
// reading is back on the main thread.
//
// Threads: the timer, the pending flag and the evaluation results belong to
// the main thread; the TickAnswerReader to the tick queue, whose readings come
// back by MainThread::post, checked against the lifetime token and the lab
// period. Lifetime: owned by PerformanceLab; destroying it stops the timer
// and drops answers and readings still to come. The owner and the period
// outlive it.
#pragma once

#include <functional>
#include <memory>

#include "base/json.h"
#include "base/weak_guard.h"
#include "lab/lab_owner.h"
#include "lab/lab_sampler.h"
#include "lab/tick_answer.h"
#include "platform/queue_bound.h"
#include "platform/roles.h"

namespace talvo {

// A lab period: whether the lab is on, and its number (labGeneration), which
// every accepted switch advances. Written by the switch alone.
struct LabPeriod {
  bool enabled = false;
  Generation generation;
};

inline constexpr const char* kLabTickQueueLabel = "com.talvo.performance-ticks";

class LabTick {
 public:
  // The hosted page's answer to a current tick (an object), read with the
  // sample as its "localProcess".
  using Answered = std::function<void(TickAnswer answer)>;

  LabTick(platform::MainThread& main, platform::QueueMaker& queues, platform::TimerMaker& timers,
          platform::ProcessProbe& probe, LabOwner& owner, const LabPeriod& period, Answered answered);
  LabTick(const LabTick&) = delete;
  LabTick& operator=(const LabTick&) = delete;

  // Calls fire every second until stop().
  void start(platform::Task fire);
  // Stops the timer and frees the next tick: what is outstanding belongs to
  // the period that ended.
  void stop();
  // A tick may go: the owner is verified, the lab is on, no tick waits for
  // its answer and the main view shows the trusted home page, asked in this
  // order (a skipped tick takes no sample).
  bool due() const;
  // Samples the process and hands the sample to the hosted page.
  void send();
  bool pending() const { return pending_; }

 private:
  void answered(bool ok, platform::SharedText answer, Json sample, Generation::Ticket ticket);
  void read(std::optional<TickAnswer> answer, Generation::Ticket ticket);

  platform::MainThread& main_;
  platform::TimerMaker& timers_;
  LabOwner& owner_;
  const LabPeriod& period_;
  Answered answered_;
  LabSampler sampler_;
  bool pending_ = false;
  std::unique_ptr<platform::RepeatingTimer> timer_;
  platform::QueueBound<TickAnswerReader> reader_;
  WeakGuard guard_;
};

}  // namespace talvo
