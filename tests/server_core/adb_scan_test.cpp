// The adb device scan as the core runs it (on the fast clock): ten passes a
// second apart while no Android device shows, and the agent warned from the
// fourth pass on when adb fails.
#include <filesystem>
#include <thread>

#include "common/messages/agent_messages.h"
#include "tests/server_core/core_host_fixture.h"
#include "tools/adb_test_stub/adb_stub_wire.h"
#include "tools/adb_test_stub/adb_test_server.h"

namespace {

// Whether the core's scan thread has ended, bounded at 30 s.
bool scan_ends(__GLOBAL_CONTEXT& context) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      auto& m = *context.connection_manager;
      boost::lock_guard<boost::mutex> guard(m.adb_enum_lock);
      if (m.adb_enum_thread && m.adb_enum_thread->done->load()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

TEST_F(CoreHostTest, AdbScanWatchesTenPassesAndWarnsFromTheFourthFailure) {
  tvlx::adbstub::AdbTestServer server(folders_.root() + "/adb.sock");
  ASSERT_TRUE(server.start());
  setenv(tvlx::adbstub::kSocketVariable, server.socket_path().c_str(), 1);
  const std::string adb = folders_.program() + "/adb";
  std::filesystem::copy_file(TVLX_ADB_TEST_STUB, adb);

  // adb answers, with no device: ten passes, no warning.
  ASSERT_EQ(core_->init(kAllFlags), 0);
  ASSERT_TRUE(scan_ends(context()));
  EXPECT_EQ(server.calls().size(), 10u);
  for (const auto& call : server.calls()) EXPECT_EQ(call.args, std::vector<std::string>{"devices"});

  // No adb at all: the USB change's scan fails ten times and warns seven.
  std::filesystem::remove(adb);
  core_->symbol<int (*)(int)>("tvlx_server_core_noti_usb_changed")(0x8000);
  ASSERT_TRUE(scan_ends(context()));
  core_->cleanup(kAllFlags);
  int alerts = 0;
  for (const auto& m : tvlx::test::agent_messages()) {
    if (m.header.message_id != TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR) continue;
    EXPECT_EQ(std::u16string(m.as<TVLX_AGENT_SERVICE_ERROR_NOTIFICATION>().alert_code, 8), u"A0020003");
    ++alerts;
  }
  EXPECT_EQ(alerts, 7);
  EXPECT_EQ(server.calls().size(), 10u);
  EXPECT_EQ(tvlx::test::count_log_lines(log_lines(), "tvlx_server_core_adb_enum_devices, fRet: 0"), 10);
  server.stop();
  server.join();
  unsetenv(tvlx::adbstub::kSocketVariable);
}
