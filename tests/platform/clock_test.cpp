/*
 * Checks that the clock behind sleep_for can be swapped for one whose time moves without waiting,
 * and that a real sleep ends on a boost thread interruption.
 */
#include "platform/system/clock.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

using namespace tvlx::platform;
using namespace std::chrono_literals;

TEST(Clock, FastClockAdvancesWithoutWaiting) {
  auto fast = std::make_shared<FastClock>();
  set_clock(fast);
  const auto start = get_clock()->now();
  for (int i = 0; i < 120; ++i) sleep_for(500ms);
  EXPECT_EQ(get_clock()->now() - start, 60000ms);
  EXPECT_EQ(fast->slept(), 60000ms);
  set_clock(nullptr);
}

TEST(Clock, RealSleepIsInterruptible) {
  set_clock(nullptr);
  bool interrupted = false;
  boost::thread t([&] {
    try {
      sleep_for(60s);
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  // An interruption sent before the thread reaches sleep_for stays pending, so the test need not
  // wait for the sleep to begin.
  t.interrupt();
  ASSERT_TRUE(t.try_join_for(boost::chrono::seconds(10)));
  EXPECT_TRUE(interrupted);
}
