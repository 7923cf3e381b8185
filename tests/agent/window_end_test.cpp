// The window's end while an error report waits on a server that never
// answers (its own bound is ten minutes): the stand-in core is cleaned up
// and unloaded, the report's curl is ended (the server sees its connection
// close), and the window is gone without waiting out the report. A program
// of its own: the program's end, once begun, never ends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "agent/link/link_state.h"
#include "agent/ui/ui_dlg.h"
#include "page_harness.h"
#include "platform/process/dynamic_library.h"
#include "tests/support/test_env.h"

namespace tvlx::test {
namespace {

// A loopback listener that accepts and never speaks.
struct SilentServer {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  SilentServer() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 8) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port = ntohs(address.sin_port);
  }
  ~SilentServer() { close(listener); }
  // The next connection, or -1 when none came within `limit_ms`.
  int accept_within(int limit_ms) const {
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, limit_ms) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }
};

// Whether the peer closed the connection within `limit_ms` (whatever it sent first).
bool closed_within(int fd, int limit_ms) {
  char buffer[4096];
  for (int waited = 0; waited < limit_ms; waited += 100) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }
  return false;
}

TEST(WindowEnd, EndsAnErrorReportWaitingOnASilentServer) {
  TestFolders folders(current_test_name());
  setenv("TVLX_HOST_ROOT", folders.root().c_str(), 1);
  std::ofstream(folders.root() + "/system.ini") << "[system]\nversion=10.0.22631\n";
  SilentServer server;
  ASSERT_NE(server.port, 0);
  setenv("TVLX_REPORT_BASE_URL", ("http://127.0.0.1:" + std::to_string(server.port)).c_str(), 1);
  setenv("TVLX_AGENT_REPORT_APP_SECRET", "0123456789abcdef", 1);
  setenv("TVLX_REPORT_TIMEOUT_SECONDS", "600", 1);
  platform::LibraryHandle core = platform::load_library(TVLX_FLOOD_CORE);
  ASSERT_NE(core, nullptr);
  auto running = reinterpret_cast<bool (*)()>(platform::find_symbol(core, "flood_core_running"));
  {
    agent::CTVLX_UIDlg window(false);
    ASSERT_TRUE(window.OnInitDialog());
    // The stand-in core raises an alert among its notices; its report is sent.
    int connection = -1;
    ASSERT_TRUE(wait_until([&] { return (connection = server.accept_within(10)) >= 0; }, 60000));
    window.OnTrayMenuExit();
    EXPECT_EQ(window.DestroyWindow(), 0);
    EXPECT_EQ(agent::link_core_module(), nullptr);
    EXPECT_FALSE(running());
    // Waiting out its drain (30 s) would leave curl holding the connection.
    EXPECT_TRUE(closed_within(connection, 20000));
    close(connection);
  }
  platform::free_library(core);
  for (const char* name : {"TVLX_HOST_ROOT", "TVLX_REPORT_BASE_URL", "TVLX_AGENT_REPORT_APP_SECRET",
                           "TVLX_REPORT_TIMEOUT_SECONDS"})
    unsetenv(name);
}

}  // namespace
}  // namespace tvlx::test
