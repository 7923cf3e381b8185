/*
 * Tests whether a URL's host accepts TCP connections, without sending any data. The URL is cut
 * into host and port, getaddrinfo turns the pair into a list of addresses, and these are tried in
 * order until one connects. The limit is passed whole to each attempt, and the name lookup happens
 * before it starts to count.
 */
#include "platform/net/internet_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tvlx::platform {
namespace {

struct Target {
  std::string host, port;
};

// scheme://host[:port][/...]; IPv6 literals in brackets.
bool parse_url(const std::string& url, Target& out) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string scheme = url.substr(0, scheme_end);
  std::string rest = url.substr(scheme_end + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    // Without a colon this length is npos, so the whole authority becomes the host.
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  // Another scheme without a port leaves this empty, and the check below then refuses the URL.
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  out.port = port;
  return !out.host.empty() && !out.port.empty() && out.port.find_first_not_of("0123456789") == std::string::npos;
}

bool connect_within(const addrinfo& ai, std::chrono::milliseconds limit) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return false;
  bool ok = ::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
      // A socket also turns writable when its connect has failed, so only SO_ERROR tells the two
      // outcomes apart.
      int error = 0;
      socklen_t len = sizeof(error);
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool internet_check_connection(const std::string& url, std::chrono::milliseconds limit) {
  Target t;
  if (!parse_url(url, t)) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* ai = list; ai != nullptr && !ok; ai = ai->ai_next) ok = connect_within(*ai, limit);
  ::freeaddrinfo(list);
  return ok;
}

}  // namespace tvlx::platform
