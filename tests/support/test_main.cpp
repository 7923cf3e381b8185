// main() of the test programs: the tests, then the check that none of them
// left a thread running.
#include <gtest/gtest.h>

#include "tests/support/machine_adb_guard.h"
#include "tests/support/thread_check.h"

int main(int argc, char** argv) {
  tvlx::test::keep_off_the_machines_adb();
  tvlx::test::note_threads_at_start();
  ::testing::InitGoogleTest(&argc, argv);
  return tvlx::test::check_no_threads_left(RUN_ALL_TESTS());
}
