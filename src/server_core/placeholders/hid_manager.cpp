#include "server_core/hid_manager.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "server_core/core_log.h"
#include "server_core/global_context.h"

namespace {
// TVLX_TEST_HID_INIT_FAILURES=n makes the first n start-up attempts of this
// process fail, so tests can drive the start-up retries.
std::atomic<long> g_attempts{0};

bool attempt_fails() {
  const char* text = std::getenv("TVLX_TEST_HID_INIT_FAILURES");
  if (text == nullptr) return false;
  const long failures = std::strtol(text, nullptr, 10);
  return g_attempts++ < failures;
}
}  // namespace

int tvlx_server_core_hid_manager_init() {
  if (attempt_fails()) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"stand-in HID manager: start-up refused for the test");
    return -1;
  }
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.hid_manager, std::make_shared<__HID_MANAGER>());
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"stand-in HID manager started");
  return 0;
}

void tvlx_server_core_hid_manager_cleanup() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.hid_manager, {});
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"stand-in HID manager stopped");
}

void tvlx_server_core_hid_manager_reset_test_attempts() { g_attempts = 0; }
