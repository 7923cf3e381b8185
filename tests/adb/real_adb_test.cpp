// The core's adb commands against the system's adb, whose server takes
// port 5037: run in a private user and network namespace of their own, so
// no adb server of this machine is reached or stopped. Where no namespace
// can be had the test is skipped, never run against the machine's port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/adb/adb_output.h"
#include "platform/files/module_path.h"
#include "platform/process/process.h"
#include "platform/process/program_processes.h"
#include "server_core/transport/adb/adb_commands.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kInside = "TVLX_ADB_TEST_IN_NAMESPACE";
constexpr const char* kSystemAdb = "/usr/lib/android-sdk/platform-tools/adb";
constexpr const char* kUnshare = "/usr/bin/unshare";

// Runs the current test again inside `unshare -rn`; its outcome there is
// this test's; skipped when there is no namespace to be had.
void run_in_private_network() {
  tvlx::platform::ProcessOptions probe;
  probe.executable = kUnshare;
  probe.args = {"-rn", "/bin/true"};
  probe.timeout = std::chrono::seconds(20);
  const auto can = tvlx::platform::run_process(probe);
  if (!can.started || can.exit_code != 0) {
    GTEST_SKIP() << "no private network namespace here (unshare -rn: " << can.err << "); the machine's adb port is left alone";
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  tvlx::platform::ProcessOptions inside;
  inside.executable = kUnshare;
  inside.args = {"-rn", tvlx::platform::program_path(),
                 std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
  inside.extra_env = {std::string(kInside) + "=1"};
  inside.timeout = std::chrono::seconds(80);
  const auto r = tvlx::platform::run_process(inside);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // It ran there, and was not skipped.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[  SKIPPED ]"), std::string::npos) << r.out;
}

bool bring_loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Another installation's adb: a copy of the program at another path,
// serving another port.
pid_t start_other_adb(const std::string& program) {
  std::vector<std::string> args = {program, "-P", "5038", "nodaemon", "server"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool still_running(pid_t child) {
  int status = 0;
  return waitpid(child, &status, WNOHANG) == 0;
}

}  // namespace

TEST(RealAdb, DevicesForwardAndKillServerInAPrivateNetwork) {
  if (std::getenv(kInside) == nullptr) {
    if (!fs::exists(kSystemAdb)) GTEST_SKIP() << kSystemAdb << " is not installed";
    run_in_private_network();
    return;
  }
  ASSERT_TRUE(bring_loopback_up());
  tvlx::test::TestFolders folders(tvlx::test::current_test_name());
  setenv("HOME", folders.root().c_str(), 1);  // adb keeps its key there
  // The product's own adb is the system's program, linked into its folder.
  fs::create_symlink(kSystemAdb, folders.program() + "/adb");
  ASSERT_EQ(tvlx_server_core_adb_get_adb_path(), kSystemAdb);
  const std::string other = folders.root() + "/other/adb";
  fs::create_directories(folders.root() + "/other");
  fs::copy_file(kSystemAdb, other);
  const pid_t other_pid = start_other_adb(other);
  ASSERT_GT(other_pid, 0);

  // The first run starts the server, which says so among the output lines.
  std::string output;
  ASSERT_TRUE(tvlx_server_core_adb_excute_command({"devices"}, output));
  EXPECT_NE(output.find("daemon started successfully"), std::string::npos) << output;
  EXPECT_NE(output.find("List of devices attached"), std::string::npos) << output;
  EXPECT_TRUE(tvlx_adb_parse_devices(output).serials.empty()) << output;
  std::vector<std::string> devices{"left over"};
  EXPECT_TRUE(tvlx_server_core_adb_enum_devices(devices));
  EXPECT_TRUE(devices.empty());
  EXPECT_FALSE(tvlx::platform::program_processes(kSystemAdb).empty());

  // No such device: adb refuses the forward, and the failure is reported.
  const int port = tvlx_server_core_adb_find_free_port();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(tvlx_server_core_adb_forward("R58M12ABCDE", port, 53112));
  EXPECT_FALSE(tvlx_server_core_adb_remove_forward("R58M12ABCDE", port));
  output.clear();
  ASSERT_TRUE(tvlx_server_core_adb_excute_command({"forward", "--list"}, output));
  EXPECT_TRUE(tvlx_adb_parse_forward_list(output, "R58M12ABCDE", 53112).empty()) << output;

  // Stopping the product's adb server leaves the other installation's adb.
  tvlx_server_core_adb_kill_server();
  EXPECT_TRUE(eventually([] { return tvlx::platform::program_processes(kSystemAdb).empty(); }));
  EXPECT_TRUE(still_running(other_pid));
  ASSERT_TRUE(tvlx_server_core_adb_enum_devices(devices));  // a server again
  EXPECT_FALSE(tvlx::platform::program_processes(kSystemAdb).empty());
  tvlx_server_core_adb_kill_adb_process();
  EXPECT_TRUE(tvlx::platform::program_processes(kSystemAdb).empty());
  EXPECT_TRUE(still_running(other_pid));
  EXPECT_EQ(tvlx::platform::program_processes(other).size(), 1u);

  kill(other_pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(other_pid, &status, 0), other_pid);
}
