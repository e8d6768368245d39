#include "platform/thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace talvo::platform {
namespace {

using namespace std::chrono_literals;

// Blocks the queue's worker until released, so that work submitted meanwhile
// is still queued when the test acts.
class Gate {
 public:
  Task blocker() {
    return [future = released_.get_future().share()] { future.wait(); };
  }
  void release() { released_.set_value(); }

 private:
  std::promise<void> released_;
};

TEST(ThreadQueue, RunsWorkInSubmissionOrderOnOneWorker) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  ThreadQueue queue("order");
  Gate gate;
  queue.async(gate.blocker());
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  gate.release();
  ASSERT_TRUE(queue.sync([] {}));
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  for (std::thread::id id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(ThreadQueue, KeepsEachSubmittersOrderAcrossThreads) {
  constexpr int kSubmitters = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<int>> seen(kSubmitters);
  {
    ThreadQueue queue("submitters");
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
      submitters.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) queue.async([&, s, i] { seen[s].push_back(i); });
      });
    }
    for (std::thread& t : submitters) t.join();
  }
  for (int s = 0; s < kSubmitters; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(kEach)) << "submitter " << s;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[s][i], i) << "submitter " << s;
  }
}

// sync() returns only after the work queued before it and its own task have
// run, and its task runs on the worker, not on the caller.
TEST(ThreadQueue, SyncWaitsForEarlierWorkAndItsOwnTask) {
  ThreadQueue queue("sync");
  std::atomic<bool> earlierDone = false;
  queue.async([&] {
    std::this_thread::sleep_for(50ms);  // keeps the earlier work running when sync() is called
    earlierDone = true;
  });
  bool sawEarlier = false;
  bool onWorker = false;
  bool ran = false;
  ASSERT_TRUE(queue.sync([&] {
    sawEarlier = earlierDone;
    onWorker = queue.isCurrent();
    std::this_thread::sleep_for(20ms);  // sync() must not return before this finishes
    ran = true;
  }));
  EXPECT_TRUE(sawEarlier);
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(ran);
}

// The worker waiting for itself could never go on: sync() from the worker
// refuses without running the task, and the queue keeps working.
TEST(ThreadQueue, SyncFromItsOwnWorkerIsRefused) {
  ThreadQueue queue("self");
  std::optional<bool> accepted;
  bool innerRan = false;
  queue.async([&] { accepted = queue.sync([&] { innerRan = true; }); });
  bool afterwards = false;
  ASSERT_TRUE(queue.sync([&] { afterwards = true; }));
  EXPECT_EQ(accepted, false);
  EXPECT_FALSE(innerRan);
  EXPECT_TRUE(afterwards);
}

// One queue's worker may wait for another queue; only waiting for itself is refused.
TEST(ThreadQueue, SyncFromAnotherQueuesWorkerWaits) {
  ThreadQueue first("first");
  ThreadQueue second("second");
  std::optional<bool> accepted;
  bool innerRan = false;
  bool innerOnSecond = false;
  ASSERT_TRUE(first.sync([&] {
    accepted = second.sync([&] {
      innerRan = true;
      innerOnSecond = second.isCurrent() && !first.isCurrent();
    });
  }));
  EXPECT_EQ(accepted, true);
  EXPECT_TRUE(innerRan);
  EXPECT_TRUE(innerOnSecond);
}

TEST(ThreadQueue, IsCurrentOnlyOnItsOwnWorker) {
  ThreadQueue queue("current");
  ThreadQueue other("other");
  EXPECT_FALSE(queue.isCurrent()) << "the test's thread";
  bool onWorker = false;
  bool fromOtherQueue = true;
  bool fromPlainThread = true;
  ASSERT_TRUE(queue.sync([&] { onWorker = queue.isCurrent(); }));
  ASSERT_TRUE(other.sync([&] { fromOtherQueue = queue.isCurrent(); }));
  std::thread([&] { fromPlainThread = queue.isCurrent(); }).join();
  EXPECT_TRUE(onWorker);
  EXPECT_FALSE(fromOtherQueue);
  EXPECT_FALSE(fromPlainThread);
}

// Destruction runs everything still queued, including work that queued work
// submits while the queue is ending, and returns only when it has run.
TEST(ThreadQueue, DestructionRunsQueuedWork) {
  std::vector<int> order;
  Gate gate;
  std::thread releaser;
  {
    ThreadQueue queue("ending");
    queue.async(gate.blocker());
    for (int i = 0; i < 10; ++i) queue.async([&, i] { order.push_back(i); });
    queue.async([&] { queue.async([&] { order.push_back(10); }); });
    // Released only once the destructor below is waiting, so all of the
    // work above is still queued when the queue starts ending.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      gate.release();
    });
  }
  releaser.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
}  // namespace talvo::platform
