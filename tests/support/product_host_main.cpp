// Registers one product host for the whole test program.
#include "tests/support/product_host.h"

namespace {
const auto* const g_product_host = ::testing::AddGlobalTestEnvironment(new tvlx::test::ProductHostEnvironment);
}  // namespace
