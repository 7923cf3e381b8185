// The core against Debian's own usbmuxd, started by the test in a private
// mount namespace whose /run is a folder of the test (the daemon's socket
// appears there). Needs root for the namespace; skipped otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process/process.h"
#include "tests/session/session_fixture.h"
#include "tests/support/log_lines.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RealUsbmuxd {
 public:
  explicit RealUsbmuxd(std::string folder) : folder_(std::move(folder)) {}
  ~RealUsbmuxd() { stop(); }

  bool start() {
    fs::remove(folder_ + "/usbmuxd");
    fs::remove(folder_ + "/usbmuxd.pid");
    // unshare execs the shell, which execs the daemon: one process id throughout.
    // Its log goes to standard error, which is written line by line (a log
    // file of its own is buffered until it exits), so the test can follow it.
    const std::string script =
        "mount --bind '" + folder_ + "' /run && exec usbmuxd -f -vv 2>>'" + folder_ + "/usbmuxd.log'";
    const char* argv[] = {"unshare", "--mount", "sh", "-c", script.c_str(), nullptr};
    if (posix_spawnp(&pid_, "unshare", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    return eventually([&] { return fs::exists(folder_ + "/usbmuxd"); }, 5s);
  }

  // SIGTERM, then its exit status (0 for a clean shutdown).
  int stop() {
    if (pid_ <= 0) return 0;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  size_t log_count(const std::string& needle) const {
    std::ifstream in(folder_ + "/usbmuxd.log");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.find(needle) != std::string::npos;
    return n;
  }

 private:
  std::string folder_;
  pid_t pid_ = 0;
};

class RealUsbmuxdTest : public SessionTest {
 protected:
  RealUsbmuxdTest() {
    char pattern[] = "/tmp/tvlx-usbmuxd-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("TVLX_USBMUX_ADDRESS", ("unix:" + folder_ + "/usbmuxd").c_str(), 1);
  }
  ~RealUsbmuxdTest() override { std::error_code ec; fs::remove_all(folder_, ec); }

  // A tablet known on USB by a device id the daemon does not have.
  ClientContextPtr add_unknown_device() {
    auto c = add_client(u"unknown-device", TVLX_CLIENT_STATE_READY, 0);
    c->client_type = TVLX_CLIENT_TYPE_USBMUX;
    c->device_id = 99;
    return c;
  }
  uint16_t link_state() const { return context().connection_manager->amds_state; }

  std::string folder_;
};

// Whether this machine lets a process have a mount namespace of its own (a
// chroot whose root is no mount point, for one, does not).
bool private_mounts_possible() {
  tvlx::platform::ProcessOptions options;
  options.executable = "/usr/bin/unshare";
  options.args = {"--mount", "/bin/true"};
  return tvlx::platform::run_process(options).exit_code == 0;
}

TEST_F(RealUsbmuxdTest, ListenConnectRefusalAndTheLinkComingBack) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (!private_mounts_possible()) GTEST_SKIP() << "this machine gives no private mount namespace";
  RealUsbmuxd daemon(folder_);
  ASSERT_TRUE(daemon.start());
  start_core();
  ASSERT_TRUE(eventually([&] { return link_state() == TVLX_AMDS_LINK_LISTENING; })) << "Listen was not accepted";

  // Connect to a device the daemon does not have: refused and retried
  // every 2 s, logged once. Retries come no faster on a busy machine, so the
  // first and third attempts are two periods apart or more.
  add_unknown_device();
  core_->symbol<int (*)(int)>("tvlx_server_core_noti_power_state_changed")(2);
  const auto connects = [&] { return daemon.log_count("requesting connection to device 99 port 53112"); };
  ASSERT_TRUE(eventually([&] { return connects() >= 1; }, 30s)) << "no connect reached the daemon";
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return connects() >= 3; }, 30s)) << "the refused connect was not retried";
  EXPECT_GE(std::chrono::steady_clock::now() - first, 3500ms) << "retried faster than every 2 s";

  // The daemon goes away: the USB clients leave; it returns: the link is back.
  EXPECT_EQ(daemon.stop(), 0);
  ASSERT_TRUE(eventually([&] { return context().connection_manager->client_list.empty(); }));
  EXPECT_NE(link_state(), TVLX_AMDS_LINK_LISTENING);
  ASSERT_TRUE(daemon.start());
  EXPECT_TRUE(eventually([&] { return link_state() == TVLX_AMDS_LINK_LISTENING; }, 30s));

  core_->cleanup(kAllFlags);
  started_ = false;
  const auto lines = log_lines();
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "connect_control_port failed: receive result failed. (device not exist.)"), 1);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, "Note. if same error occurred on connect_control_port, will not print logs"), 1);
  EXPECT_EQ(daemon.stop(), 0);
}

}  // namespace
