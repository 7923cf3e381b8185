// The test program enters its private network before anything else runs.
#include <gtest/gtest.h>

#include "tests/support/machine_adb_guard.h"
#include "tests/support/thread_check.h"
#include "tests/wifi/private_network.h"

int main(int argc, char** argv) {
  tvlx::test::keep_off_the_machines_adb();
  tvlx::test::enter_private_network(argc, argv);
  tvlx::test::note_threads_at_start();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tvlx::test::PrivateNetworkEnvironment);
  return tvlx::test::check_no_threads_left(RUN_ALL_TESTS());
}
