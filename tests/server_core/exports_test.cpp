#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/process/process.h"
#include "tests/support/agent_host.h"

// The dynamic symbol table, as binutils reads it: the API and nothing else
// defined by the library (no boost, no static-library internals).
TEST(CoreExports, AreExactlyTheApi) {
  tvlx::platform::ProcessOptions options;
  options.executable = "/usr/bin/nm";
  options.args = {"-D", "--defined-only", tvlx::test::CoreLibrary::path()};
  const auto result = tvlx::platform::run_process(options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::set<std::string> names;
  std::istringstream lines(result.out);
  std::string address, kind, name;
  while (lines >> address >> kind >> name) names.insert(name);
  const std::set<std::string> expected{
      "tvlx_server_core_init",
      "tvlx_server_core_cleanup",
      "_Z28tvlx_server_core_get_contextv",  // tvlx_server_core_get_context(), C++ name
      "tvlx_server_core_get_capture_state",
      "tvlx_server_core_get_resolution_width",
      "tvlx_server_core_get_resolution_height",
      "tvlx_server_core_noti_display_changed",
      "tvlx_server_core_noti_power_state_changed",
      "tvlx_server_core_noti_session_state_change",
      "tvlx_server_core_noti_usb_changed",
      "tvlx_core_process_message",
  };
  EXPECT_EQ(names, expected) << result.out;
}
