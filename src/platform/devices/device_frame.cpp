/*
 * Moves whole messages over Unix stream sockets and sets those sockets up for both ends of the
 * device exchange. A stream keeps no message borders, so the read and write loops go on until the
 * requested count has passed and report any other outcome as a SocketIo value. Listening and
 * connecting share one address builder, and a peer's identity comes from the kernel, not from
 * bytes it sends. No state is kept between calls.
 */
#include "platform/devices/device_frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/devices/host_paths.h"

namespace tvlx::platform {
namespace {

using steady = std::chrono::steady_clock;

bool fill_address(const std::string& path, sockaddr_un* address) {
  if (!fits_socket_path(path)) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

// One deadline covers the whole read, however many pieces arrive: with 5000 ms and a first piece
// after 3000 ms, the rest has about 2000 ms. A timeout of 0 gives up before the first poll, even
// with data waiting.
SocketIo socket_read_exact(int fd, void* data, size_t size, int timeout_ms) {
  auto* bytes = static_cast<unsigned char*>(data);
  const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  size_t got = 0;
  while (got < size) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
      if (left <= 0) return SocketIo::timeout;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SocketIo::error;
    }
    if (ready == 0) return SocketIo::timeout;
    const ssize_t n = recv(fd, bytes + got, size - got, 0);
    if (n == 0) return SocketIo::closed;
    if (n < 0) {
      // Readiness from poll is only a hint, so a recv with nothing to give goes round again under
      // the same deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? SocketIo::closed : SocketIo::error;
    }
    got += static_cast<size_t>(n);
  }
  return SocketIo::ok;
}

SocketIo socket_write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return (errno == EPIPE || errno == ECONNRESET) ? SocketIo::closed : SocketIo::error;
    }
    sent += static_cast<size_t>(n);
  }
  return SocketIo::ok;
}

int unix_listen(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // bind fails when the name already exists, as it does when an earlier listener left its socket
  // file.
  unlink(path.c_str());
  // The socket is created 0600 whatever the caller's umask.
  const mode_t old_mask = umask(0177);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(old_mask);
  if (bound != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int unix_connect(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, &address)) {
    // fill_address sets no errno of its own, and callers read errno after -1.
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite the errno that connect left.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool socket_peer_uid(int fd, unsigned* uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  *uid = credentials.uid;
  return true;
}

bool socket_peer_trusted(int fd) {
  unsigned uid = 0;
  if (!socket_peer_uid(fd, &uid)) return false;
  return uid == geteuid() || uid == 0;
}

void socket_close(int fd) {
  if (fd >= 0) close(fd);
}

void socket_shutdown(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace tvlx::platform
