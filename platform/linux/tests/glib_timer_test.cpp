// The repeating timer's fixed schedule: the rule, and the real GLib source on
// a main loop.
#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <vector>

#include "platform/linux/glib_timer.h"

namespace talvo::platform::glib {
namespace {

TEST(GlibTimer, NextFireKeepsTheSchedule) {
  struct Row {
    gint64 scheduled;
    gint64 now;
    gint64 next;
    const char* why;
  } rows[] = {
      {1000, 1000, 2000, "on time: one interval on"},
      {1000, 1300, 2000, "late within the interval: the schedule holds, not now + interval"},
      {1000, 1999, 2000, "just before the next slot"},
      {1000, 2000, 3000, "exactly on the next slot: that one has come, the one after is next"},
      {1000, 4500, 5000, "slots that passed are not made up"},
      {1000, 900, 2000, "called early (a clock read before the slot)"},
  };
  for (const Row& row : rows) EXPECT_EQ(nextScheduledFire(row.scheduled, row.now, 1000), row.next) << row.why;
}

// Runs the default main context until done() or the deadline (microseconds).
template <typename Done>
void runUntil(Done done, gint64 deadline) {
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// A busy main loop delays a fire, but no burst of missed fires follows, no
// fire comes before its slot, and a timer destroyed by its own callback stops.
TEST(GlibTimer, RealLoopFiresOnTheScheduleAndStops) {
  constexpr gint64 kInterval = 20000;
  std::vector<gint64> fires;
  std::unique_ptr<GlibRepeatingTimer> timer;
  const gint64 start = g_get_monotonic_time();
  timer = std::make_unique<GlibRepeatingTimer>(kInterval / 1e6, [&] {
    fires.push_back(g_get_monotonic_time());
    if (fires.size() == 1) g_usleep(5 * kInterval);  // the loop is busy past four slots
    if (fires.size() == 6) timer.reset();
  });
  runUntil([&] { return !timer; }, start + 200 * kInterval);
  ASSERT_FALSE(timer) << "the timer did not fire six times";
  for (std::size_t i = 0; i < fires.size(); ++i) {
    EXPECT_GE(fires[i] - start, static_cast<gint64>(i + 1) * kInterval) << "fire " << i << " came before its slot";
  }
  // After the busy first fire, the late one comes once; the slots that passed
  // meanwhile are not made up in a burst (at most the late fire and, were it
  // later still, the next slot's fall within half an interval).
  int burst = 0;
  for (gint64 fire : fires) burst += fire >= fires[1] && fire - fires[1] < kInterval / 2 ? 1 : 0;
  EXPECT_LE(burst, 2) << "missed slots were made up";
  const gint64 stopped = g_get_monotonic_time();
  runUntil([] { return false; }, stopped + 3 * kInterval);
  EXPECT_EQ(fires.size(), 6u) << "a fire after the timer was destroyed";
}

}  // namespace
}  // namespace talvo::platform::glib
