#include "platform/queue_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_queue.h"

namespace talvo::platform {
namespace {

using namespace std::chrono_literals;

// What happened to a Tracked object, and on which thread. Written only on the
// object's queue; the test reads it after a sync() or after the holder is gone.
struct Journal {
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
};

class Tracked {
 public:
  explicit Tracked(Journal& journal) : journal_(journal) {}
  ~Tracked() { record("destroyed"); }
  void record(std::string event) {
    journal_.events.push_back(std::move(event));
    journal_.threads.push_back(std::this_thread::get_id());
  }

 private:
  Journal& journal_;
};

std::unique_ptr<QueueBound<Tracked>> makeBound(Journal& journal) {
  return std::make_unique<QueueBound<Tracked>>(std::make_unique<ThreadQueue>("bound"),
                                               std::make_unique<Tracked>(journal));
}

TEST(QueueBound, WorkReachesTheObjectOnItsQueueInOrder) {
  Journal journal;
  auto bound = makeBound(journal);
  std::vector<Tracked*> reached;
  std::vector<bool> onQueue;
  for (const char* event : {"first", "second", "third"}) {
    bound->post([&, event](Tracked& object) {
      reached.push_back(&object);
      onQueue.push_back(bound->queue().isCurrent());
      object.record(event);
    });
  }
  std::vector<std::string> seenBySync;
  ASSERT_TRUE(bound->sync([&](Tracked&) { seenBySync = journal.events; }));
  EXPECT_EQ(seenBySync, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_EQ(reached.size(), 3u);
  for (Tracked* object : reached) EXPECT_EQ(object, reached.front());
  EXPECT_EQ(onQueue, (std::vector<bool>{true, true, true}));
  for (std::thread::id id : journal.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// The holder's destruction queues the object's destruction behind the work
// already posted and returns only once all of it has run, on the queue.
TEST(QueueBound, ObjectIsDestroyedOnItsQueueAfterEarlierWork) {
  Journal journal;
  std::promise<void> released;
  std::thread releaser;
  {
    auto bound = makeBound(journal);
    bound->post([future = released.get_future().share()](Tracked&) { future.wait(); });
    bound->post([](Tracked& object) { object.record("first"); });
    bound->post([](Tracked& object) { object.record("second"); });
    // Released only once the holder's destruction has begun, so the work
    // above is still queued then.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      released.set_value();
    });
  }
  releaser.join();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"first", "second", "destroyed"}));
  ASSERT_EQ(journal.threads.size(), 3u);
  EXPECT_EQ(journal.threads[2], journal.threads[0]) << "destroyed on the queue's worker";
  EXPECT_NE(journal.threads[2], std::this_thread::get_id());
}

TEST(QueueBound, SyncFromItsOwnQueueIsRefused) {
  Journal journal;
  auto bound = makeBound(journal);
  std::optional<bool> accepted;
  bound->post([&](Tracked&) { accepted = bound->sync([](Tracked& object) { object.record("inner"); }); });
  ASSERT_TRUE(bound->sync([](Tracked&) {}));
  EXPECT_EQ(accepted, false);
  EXPECT_TRUE(journal.events.empty());
}

}  // namespace
}  // namespace talvo::platform
