// A usbmux daemon on a loopback port that another local user opened first:
// the core does not talk to it (it would pair over the tablets' keys and
// send input into this session).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "common/messages/agent_messages.h"
#include "tests/session/session_fixture.h"

namespace {

constexpr uid_t kNobody = 65534;

// A child process of user nobody listening on 127.0.0.1: it reports its
// port, then, for the first connection it accepts, how many bytes arrived
// before the peer closed (-1 when nothing connected in time).
class ForeignListener {
 public:
  ForeignListener() {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      run_child(report[1]);
    }
    ::close(report[1]);
    report_ = report[0];
    read_int(port_, 30000);
  }
  ~ForeignListener() {
    if (report_ >= 0) ::close(report_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  // Bytes the first connection carried; -1 when none came.
  int bytes_received() {
    int n = -1;
    read_int(n, 60000);
    return n;
  }

 private:
  // Only system calls here: the parent has threads.
  [[noreturn]] static void run_child(int out) {
    int port = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The socket belongs to the user who creates it.
    const int s = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
    if (s >= 0 &&
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(s, 4) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    (void)!::write(out, &port, sizeof(port));
    int received = -1;
    pollfd p{s, POLLIN, 0};
    if (port != 0 && ::poll(&p, 1, 60000) == 1) {
      const int c = ::accept(s, nullptr, nullptr);
      received = 0;
      char buffer[256];
      pollfd q{c, POLLIN, 0};
      // Until the peer closes or a few bytes came; the core that talks
      // sends its Listen at once.
      while (::poll(&q, 1, 30000) == 1) {
        const ssize_t n = ::read(c, buffer, sizeof(buffer));
        if (n <= 0) break;
        received += static_cast<int>(n);
        if (received >= 16) break;
      }
    }
    (void)!::write(out, &received, sizeof(received));
    ::_exit(0);
  }
  void read_int(int& value, int limit_ms) {
    pollfd p{report_, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) == 1) (void)!::read(report_, &value, sizeof(value));
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int port_ = 0;
};

TEST_F(SessionTest, UsbmuxDaemonOfAnotherUserIsNotTalkedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a port as another user";
  ForeignListener foreign;
  ASSERT_NE(foreign.port(), 0);
  setenv("TVLX_USBMUX_ADDRESS", ("127.0.0.1:" + std::to_string(foreign.port())).c_str(), 1);
  start_core();
  // The connection is made and closed without a word.
  EXPECT_EQ(foreign.bytes_received(), 0);
  ASSERT_TRUE(tvlx::test::wait_for_agent_messages(1));
  ASSERT_TRUE(eventually([] {
    for (const auto& m : tvlx::test::agent_messages())
      if (m.header.message_id == TVLX_MESSAGE_ID_AGENT_AMDS_STATE)
        return m.as<TVLX_AGENT_AMDS_STATE_NOTIFICATION>().state == 2;
    return false;
  }));
  core_->cleanup(kAllFlags);
  started_ = false;
  EXPECT_NE(tvlx::test::find_log_line(log_lines(), "Permission denied"), -1);
}

}  // namespace
