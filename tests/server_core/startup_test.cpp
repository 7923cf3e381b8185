#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "server_core/connection/connection_manager.h"
#include "server_core/core/server_core_api.h"
#include "tests/server_core/core_host_fixture.h"
#include "tests/support/product_host.h"

namespace fs = std::filesystem;
using tvlx::test::LogLine;

namespace {

// Index of the first line at or after `from` logged by `function` whose
// text contains `text`; -1 when there is none.
int find_line(const std::vector<LogLine>& lines, const std::string& function, const std::string& text,
              int from) {
  for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].function == function && lines[i].text.find(text) != std::string::npos) return i;
  }
  return -1;
}

struct Step {
  const char* function;
  const char* text;
};

// Each step's line appears, in this order.
void expect_in_order(const std::vector<LogLine>& lines, std::initializer_list<Step> steps) {
  int at = 0;
  for (const auto& step : steps) {
    const int found = find_line(lines, step.function, step.text, at);
    EXPECT_GE(found, 0) << step.function << ": " << step.text;
    if (found >= 0) at = found + 1;
  }
}

}  // namespace

TEST_F(CoreHostTest, AllFlagsStartEveryStepInOrderAndCleanUpInReverse) {
  ASSERT_EQ(core_->init(kAllFlags), 0);
  EXPECT_TRUE(fs::exists(folders_.config_file()));
  core_->cleanup(kAllFlags);
  const auto lines = log_lines();
  expect_in_order(lines, {
      {"DllMain", "Dll Version : 2.0.11.0."},
      {"tvlx_server_core_init", "==> PROTOCOL_VER: 103"},
      {"InitBreakpadServer", ""},
      {"InitBreakpadClient", ""},
      {"tvlx_server_core_hid_manager_hnvhidbuslib_get_touch_boundary", "touch boundary information. contact_id : 1 ~ "},
      {"tvlx_server_core_connection_manager_init", ""},
      {"tvlx_server_core_proc_manager_check_encode_mode", "encode_mode: 0x00000002, supported"},
      {"tvlx_server_core_muxd_start", ""},
      {"tvlx_server_core_agent_manager_init", "tszModulePath: "},
      {"tvlx_server_core_agent_manager_init", "tszCoreDllFilePath: "},
      {"tvlx_server_core_discovery_manager_init", ""},
      {"tvlx_server_core_init", "<== result: 0"},
      {"tvlx_server_core_cleanup", "==>"},
      {"tvlx_server_core_cleanup", "Discovery Manager Cleanup"},
      {"tvlx_server_core_cleanup", "Proc Manager Cleanup"},
      {"tvlx_server_core_cleanup", "Connection Manager Cleanup"},
      {"tvlx_server_core_cleanup", "Agent Manager Cleanup"},
      {"tvlx_server_core_cleanup", "Hid Manager Cleanup"},
      {"tvlx_server_core_cleanup", "Config Manager Cleanup"},
      {"tvlx_server_core_cleanup", "Display Manager Cleanup"},
      {"tvlx_server_core_cleanup", "<=="},
  });
  // The core's first line; the dump server it started keeps a log of its own.
  const int version_line = find_line(lines, "DllMain", "Dll Version", 0);
  ASSERT_GE(version_line, 0);
  EXPECT_EQ(lines[version_line].level, "CRITICAL");
  // The display manager asks the driver at start-up and clean-up whether a
  // monitor is left to unplug (in the display client library's own log,
  // which its logger thread may still be writing).
  int asked = 0;
  for (int i = 0; i < 300 && asked < 2; ++i) {
    if (i != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    asked = tvlx::test::count_log_lines(log_lines(), "TVLX_IDD_IOCTL_GET_CONNECT_STATE, fRet: 1");
  }
  EXPECT_GE(asked, 2);
  // The agent module is this program, whatever its file name.
  EXPECT_EQ(tvlx::test::find_log_line(lines, "LoadLibrary Error"), -1);
  EXPECT_EQ(tvlx::test::find_log_line(lines, "GetProcAddress Error"), -1);
}

TEST_F(CoreHostTest, OnlyTheFlaggedManagersStartAndStop) {
  ASSERT_EQ(core_->init(TVLX_CORE_INIT_CONFIG_MANAGER | TVLX_CORE_INIT_AGENT_MANAGER), 0);
  core_->cleanup(TVLX_CORE_INIT_AGENT_MANAGER);
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::find_log_line(lines, "stand-in display manager"), -1);
  EXPECT_EQ(tvlx::test::find_log_line(lines, "stand-in HID manager"), -1);
  EXPECT_GE(tvlx::test::find_log_line(lines, "encode_mode: 0x00000002, supported"), 0);  // the probe always runs
  EXPECT_GE(tvlx::test::find_log_line(lines, "Agent Manager Cleanup"), 0);
  EXPECT_EQ(tvlx::test::find_log_line(lines, "Config Manager Cleanup"), -1);
  // What still runs (the settings' saver, the usbmux link) ends before the
  // library is unloaded.
  core_->cleanup(kAllFlags);
}

// A failing step stops start-up, every clean-up runs in clean-up order
// (the settings are saved), and the step's code comes back.
TEST_F(CoreHostTest, FailingStepCleansUpEverythingAndReturnsItsCode) {
  fs::create_directories(folders_.config_file());
  std::ofstream(folders_.config_file() + ".bak") << "first";
  for (int n = 2; n <= 10; ++n) std::ofstream(folders_.config_file() + ".bak." + std::to_string(n)) << n;
  EXPECT_EQ(core_->init(kAllFlags), -1);
  core_->cleanup(0);  // only to release the log
  const auto lines = log_lines();
  expect_in_order(lines, {
      {"tvlx_server_core_config_manager_init", "failed to reinit .ini"},
      {"tvlx_server_core_init", "config_manager_init failed -1"},
      {"tvlx_server_core_discovery_manager_cleanup", ""},
      {"tvlx_server_core_connection_manager_cleanup", ""},
      {"tvlx_server_core_agent_manager_cleanup", "agent_manager not initialized"},
      {"tvlx_server_core_hid_manager_cleanup", ""},
      {"tvlx_server_core_init", "<== result: -1"},
  });
  EXPECT_EQ(tvlx::test::find_log_line(lines, "stand-in HID manager started"), -1);
  // The settings were never loaded, so the clean-up saves nothing.
  EXPECT_EQ(tvlx::test::find_log_line(lines, "failed to write configuration file"), -1);
}

TEST_F(CoreHostTest, StartUpAfterAFailedStartUpStartsAfresh) {
  {
    tvlx::test::NoHostHere no_host;
    EXPECT_EQ(core_->init(kAllFlags), 15);  // the library finds no bus
  }
  fs::remove(folders_.config_file());
  // Start-up again after the failure: every manager starts afresh.
  ASSERT_EQ(core_->init(kAllFlags), 0);
  core_->cleanup(kAllFlags);
  EXPECT_TRUE(fs::exists(folders_.config_file()));
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "hid_manager_init failed 15, retry : "), 120);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "<== result: 15"), 1);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "<== result: 0"), 1);
}

TEST_F(CoreHostTest, EventsOutsideTheHandledValuesChangeNothing) {
  using Call = int (*)(int);
  const auto power = core_->symbol<Call>("tvlx_server_core_noti_power_state_changed");
  const auto session = core_->symbol<Call>("tvlx_server_core_noti_session_state_change");
  const auto usb = core_->symbol<Call>("tvlx_server_core_noti_usb_changed");
  EXPECT_EQ(core_->symbol<int (*)()>("tvlx_server_core_get_capture_state")(), 0);
  EXPECT_EQ(core_->symbol<int (*)()>("tvlx_server_core_get_resolution_width")(), 0);
  EXPECT_EQ(core_->symbol<int (*)()>("tvlx_server_core_get_resolution_height")(), 0);
  ASSERT_EQ(core_->init(kAllFlags), 0);

  const struct {
    Call call;
    int value;
    const char* line;  // logged for this event, or null: nothing logged
  } cases[] = {
      {power, 3, nullptr},
      {power, 4, nullptr},
      {power, 1, "==> SetThreadExecutionState, esFlags: 0x80000003, ret: 0x80000000"},
      {power, 2, "try connect client (if exists)"},
      {session, 2, nullptr},
      {session, 1, "amds is not onlined, ignore CONSOLE_CONNECT event"},
      {session, 3, "amds is not onlined, ignore CONSOLE_CONNECT event"},
      {usb, 0x8001, nullptr},
      {usb, 0x8000, "amds is not onlined, ignore device attached event"},
      {usb, 0x8004, "amds is not onlined, ignore device attached event"},
  };
  std::map<std::string, int> expected;
  for (const auto& c : cases) {
    c.call(c.value);
    if (c.line != nullptr) ++expected[c.line];
  }
  core_->cleanup(kAllFlags);
  const auto lines = log_lines();
  for (const auto& [line, count] : expected) {
    EXPECT_EQ(tvlx::test::count_log_lines(lines, line), count) << line;
  }
  // With no tablet connected the keep-awake request is dropped at once.
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "<== SetThreadExecutionState, esFlags: 0x80000000, ret: 0x80000003"), 1);
  // Only the handled session and device events restart the adb scan.
  // Start-up runs it once more.
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "adb device scan started"), 5);
}
