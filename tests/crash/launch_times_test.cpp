// The launch-time table the dump server's callbacks and the reports share.
#include <gtest/gtest.h>

#include "common/crash/launch_times.h"

namespace {

using tvlx::crash::forget_launch_time;
using tvlx::crash::launch_time;
using tvlx::crash::record_launch_time;

TEST(LaunchTimes, FirstTimeStaysUntilTheProcessExits) {
  record_launch_time(4242, "2026-01-02T03:04:05Z");
  record_launch_time(4242, "2026-01-02T03:09:09Z");
  EXPECT_EQ(launch_time(4242), "2026-01-02T03:04:05Z");
  forget_launch_time(777);  // never recorded: nothing changes
  EXPECT_EQ(launch_time(4242), "2026-01-02T03:04:05Z");
  EXPECT_EQ(launch_time(777), std::nullopt);
  forget_launch_time(4242);
  EXPECT_EQ(launch_time(4242), std::nullopt);
  record_launch_time(4242, "2026-01-02T04:00:00Z");
  EXPECT_EQ(launch_time(4242), "2026-01-02T04:00:00Z");
}

}  // namespace
