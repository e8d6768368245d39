#include "platform/queue_bound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/thread_queue.h"

namespace talvo::platform {
namespace {

using namespace std::chrono_literals;

// What happened to a Tracked object, and whether it happened on the object's
// queue. Written only by work on that queue; the test reads it after a sync()
// or after the holder is gone.
struct Journal {
  std::vector<std::string> events;
  std::vector<bool> onQueue;
};

class Tracked {
 public:
  Tracked(Journal& journal, const SerialQueue& queue) : journal_(journal), queue_(queue) {}
  ~Tracked() { record("destroyed"); }
  void record(std::string event) {
    journal_.events.push_back(std::move(event));
    journal_.onQueue.push_back(queue_.isCurrent());
  }

 private:
  Journal& journal_;
  const SerialQueue& queue_;
};

// The holder over the real queue and over the fake one that the core tests
// use: both must keep the object's promises.
struct QueueKind {
  const char* name;
  std::function<std::unique_ptr<SerialQueue>()> make;
};

void PrintTo(const QueueKind& kind, std::ostream* out) { *out << kind.name; }

class QueueBoundTest : public testing::TestWithParam<QueueKind> {
 protected:
  std::unique_ptr<QueueBound<Tracked>> makeBound() {
    std::unique_ptr<SerialQueue> queue = GetParam().make();
    auto object = std::make_unique<Tracked>(journal, *queue);
    return std::make_unique<QueueBound<Tracked>>(std::move(queue), std::move(object));
  }

  Journal journal;
};

TEST_P(QueueBoundTest, WorkReachesTheObjectOnItsQueueInOrder) {
  auto bound = makeBound();
  std::vector<Tracked*> reached;
  for (const char* event : {"first", "second", "third"}) {
    bound->post([&, event](Tracked& object) {
      reached.push_back(&object);
      object.record(event);
    });
  }
  std::vector<std::string> seenBySync;
  ASSERT_TRUE(bound->sync([&](Tracked&) { seenBySync = journal.events; }));
  EXPECT_EQ(seenBySync, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(journal.onQueue, (std::vector<bool>{true, true, true}));
  ASSERT_EQ(reached.size(), 3u);
  for (Tracked* object : reached) EXPECT_EQ(object, reached.front());
}

// The holder's destruction queues the object's destruction behind the work
// already posted and returns only once all of it has run, on the queue.
TEST_P(QueueBoundTest, ObjectIsDestroyedOnItsQueueAfterEarlierWork) {
  std::promise<void> released;
  std::thread releaser;
  {
    auto bound = makeBound();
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
  EXPECT_EQ(journal.onQueue, (std::vector<bool>{true, true, true}));
}

TEST_P(QueueBoundTest, SyncFromItsOwnQueueIsRefused) {
  auto bound = makeBound();
  std::optional<bool> accepted;
  bound->post([&](Tracked&) { accepted = bound->sync([](Tracked& object) { object.record("inner"); }); });
  ASSERT_TRUE(bound->sync([](Tracked&) {}));
  EXPECT_EQ(accepted, false);
  EXPECT_TRUE(journal.events.empty());
}

std::unique_ptr<SerialQueue> threadQueue() { return std::make_unique<ThreadQueue>("bound"); }
std::unique_ptr<SerialQueue> fakeQueue() {
  return std::make_unique<fake::FakeSerialQueue>(std::make_shared<fake::FakeQueueState>("bound"));
}

INSTANTIATE_TEST_SUITE_P(Queues, QueueBoundTest,
                         testing::Values(QueueKind{"ThreadQueue", threadQueue},
                                         QueueKind{"FakeSerialQueue", fakeQueue}),
                         [](const testing::TestParamInfo<QueueKind>& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace talvo::platform
