// The internet check against listeners of our own on the loopback address:
// a listening port is reachable, a closed one and unusable addresses are not.
#include "platform/net/internet_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tvlx::platform;

namespace {

// A loopback listener on a free port; -1 as fd when none could be had.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TEST(InternetCheck, ReachableOnlyWhereSomethingListens) {
  Listener open;
  ASSERT_NE(open.port, 0);
  const std::string port = std::to_string(open.port);
  EXPECT_TRUE(internet_check_connection("http://127.0.0.1:" + port + "/probe"));
  EXPECT_TRUE(internet_check_connection("https://user@127.0.0.1:" + port + "?q"));

  uint16_t closed_port = 0;
  {
    Listener gone;
    closed_port = gone.port;
  }
  EXPECT_FALSE(internet_check_connection("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  for (const char* bad : {"", "127.0.0.1", "ftp://127.0.0.1/", "http://:80/", "http://127.0.0.1:8x/",
                          "http://[::1/"}) {
    EXPECT_FALSE(internet_check_connection(bad)) << bad;
  }
}
