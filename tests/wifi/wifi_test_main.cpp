// The test program enters its private network before anything else runs.
#include <gtest/gtest.h>

#include "tests/wifi/private_network.h"

int main(int argc, char** argv) {
  tvlx::test::enter_private_network(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tvlx::test::PrivateNetworkEnvironment);
  return RUN_ALL_TESTS();
}
