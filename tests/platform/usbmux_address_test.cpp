// Where the usbmux daemon is looked for, and who owns a loopback listener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/net/tcp_listener_owner.h"
#include "platform/net/usbmux_address.h"
#include "tests/support/test_files.h"

namespace {

using tvlx::platform::default_usbmux_address;
using tvlx::platform::loopback_tcp_listener_owner;
using tvlx::platform::loopback_tcp_listener_trusted;

TEST(UsbmuxAddressTest, DefaultIsTheLocalSocketOnlyWhenASocketIsThere) {
  tvlx::test::TempFolder folder;
  const std::string socket_path = folder.path() + "/usbmuxd";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copying at most one byte less than sun_path holds leaves its last byte zero from the
  // initializer, so the path stays terminated.
  std::strncpy(a.sun_path, socket_path.c_str(), sizeof(a.sun_path) - 1);
  // bind alone creates the socket file and no listen follows, so the choice rests on the kind of
  // file, not on a daemon answering.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  const std::string plain_file = folder.path() + "/not-a-socket";
  std::ofstream(plain_file) << "x";

  // A plain file and a missing path both fall back to TCP. Host and port are filled in even when
  // unix_path is set.
  const struct {
    std::string path;
    std::string unix_path;  // empty: the TCP default
  } cases[] = {{socket_path, socket_path}, {plain_file, ""}, {folder.path() + "/missing", ""}};
  for (const auto& c : cases) {
    const auto address = default_usbmux_address(c.path);
    EXPECT_EQ(address.unix_path, c.unix_path) << c.path;
    EXPECT_EQ(address.host, "127.0.0.1") << c.path;
    EXPECT_EQ(address.port, 27015) << c.path;
  }
  ::close(s);
}

// A loopback listener of ours, its port.
int listen_loopback(int& port) {
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reports.
  // The caller owns the returned descriptor.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 1) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  port = ntohs(a.sin_port);
  return s;
}

TEST(UsbmuxAddressTest, LoopbackListenerOwnerIsReadFromTheSocketTable) {
  int port = 0;
  const int s = listen_loopback(port);
  ASSERT_GE(s, 0);
  EXPECT_EQ(loopback_tcp_listener_owner(static_cast<uint16_t>(port)), ::geteuid());
  EXPECT_TRUE(loopback_tcp_listener_trusted(static_cast<uint16_t>(port)));
  ::close(s);
  // With the listener closed the port has no owner, and the trust check is false as well.
  EXPECT_FALSE(loopback_tcp_listener_owner(static_cast<uint16_t>(port)).has_value());
  EXPECT_FALSE(loopback_tcp_listener_trusted(static_cast<uint16_t>(port)));

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // A listener of user nobody, in a child that waits until told to end.
  int ready[2], done[2];
  // The child sends its port through ready. No data goes through done: closing its write end tells
  // the child to end.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  // The child first closes its own copy of the write end of done, or its read below would never
  // see the end of the pipe.
  if (child == 0) {
    ::close(done[1]);
    int p = 0;
    // The group changes first, because setgid needs the rights that setuid gives up. A failed step
    // sends port 0, which the parent's ASSERT_NE catches. The listening descriptor stays open
    // until _exit, so the port still has its owner while the parent looks it up.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || listen_loopback(p) < 0) p = 0;
    (void)!::write(ready[1], &p, sizeof(p));
    char c;
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  int foreign = 0;
  ASSERT_EQ(::read(ready[0], &foreign, sizeof(foreign)), static_cast<ssize_t>(sizeof(foreign)));
  ASSERT_NE(foreign, 0);
  // The parent runs as root here, so this owner is neither root nor the caller.
  EXPECT_EQ(loopback_tcp_listener_owner(static_cast<uint16_t>(foreign)), uid_t{65534});
  EXPECT_FALSE(loopback_tcp_listener_trusted(static_cast<uint16_t>(foreign)));
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
}

}  // namespace
