// The agent program as a user meets it, on a private X server with a tray
// host and a private platform host with both drivers (so the core starts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/test_env.h"

namespace tvlx::test {
namespace {

// Runs a script that drives the whole agent program (on Windows 11) with
// the environment every such run shares, and checks that it said `ok_line`.
void run_program_script(const char* script, std::vector<std::string> args, const std::string& ok_line) {
  TestFolders folders(current_test_name());
  // The simulated system is Windows 11.
  std::ofstream(std::string(std::getenv("TVLX_HOST_ROOT")) + "/system.ini") << "[system]\nversion=10.0.22631\n";
  platform::ProcessOptions options;
  options.executable = TVLX_PYTHON;
  options.args = {script, TVLX_AGENT, folders.logs()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.timeout = std::chrono::seconds(180);
  options.extra_env = folders.environment();
  // A short runtime folder: socket paths have room for 107 bytes only.
  char runtime[] = "/tmp/tvlx-rt-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  options.extra_env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  options.extra_env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
  options.extra_env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu");
  options.extra_env.push_back("LANG=en_US.UTF-8");
  // Under AddressSanitizer the whole program is checked for memory errors;
  // its exit-time leak check is off here, because libraries that Qt unloads
  // at exit (its platform plugin, D-Bus) leave blocks that can no longer be
  // named. The agent's own code is leak-checked in process (the window, the
  // link, the popups). The browser engine deletes some of its objects through
  // a base of another size; that check is off too.
  options.extra_env.push_back("ASAN_OPTIONS=new_delete_type_mismatch=0:detect_leaks=0");
  options.extra_env.push_back(std::string("LSAN_OPTIONS=suppressions=") + TVLX_WEBENGINE_LSAN);
  options.extra_env.push_back(std::string("TSAN_OPTIONS=suppressions=") + TVLX_WEBENGINE_TSAN);
  platform::ProcessResult r = platform::run_process(options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(ok_line), std::string::npos) << r.out << r.err;
  std::cout << r.out;
  std::filesystem::remove_all(runtime);
}

// On a real X server the window system's libraries (xcb, xkbcommon, the
// software GL driver), all built without the sanitizer, keep adding
// reports of their own; under ThreadSanitizer the agent's threads are
// checked in process instead (WindowShutdown, WindowEnd, the link and page
// tests).
#if defined(__SANITIZE_THREAD__)
#define TVLX_SKIP_UNDER_TSAN() GTEST_SKIP() << "the whole program on an X server is not run under ThreadSanitizer"
#else
#define TVLX_SKIP_UNDER_TSAN() (void)0
#endif

TEST(AgentProgram, TrayStartSecondInstanceAndExitFromTheTrayMenu) {
  TVLX_SKIP_UNDER_TSAN();
  run_program_script(TVLX_AGENT_PROGRAM_SCRIPT, {TVLX_IDD_CTL}, "agent program: ok");
}

// SIGTERM while the inquiry's log collector runs, while its mail waits on a
// silent server and while an error report does, a simulated iPad connected
// through usbmux each time: the agent ends within seconds (about 2 on a quiet
// machine), where a worker it waited for would hold it for minutes. The bound
// leaves room for a loaded 2-processor machine running other tests beside it
// (5 s was passed there); under AddressSanitizer the program, and above all
// the browser engine's own teardown at exit, takes some three times longer.
TEST(AgentProgram, SessionEndEndsWaitingWorkersAndTheTabletsConnection) {
  TVLX_SKIP_UNDER_TSAN();
#if defined(__SANITIZE_ADDRESS__)
  const char* end_limit_seconds = "30";
#else
  const char* end_limit_seconds = "15";
#endif
  run_program_script(TVLX_AGENT_END_SCRIPT, {TVLX_TABLET_SIM, TVLX_USBMUX_DAEMON, end_limit_seconds}, "agent end: ok");
}

}  // namespace
}  // namespace tvlx::test
