// A stand-in for the adb program in tests: it hands its argument vector to
// the test's AdbTestServer, prints what the server answers and exits with
// its code. It never runs anything itself.
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/adb_test_stub/adb_stub_wire.h"

namespace {

// Loops because one write may take only part of the bytes. A call broken off by a signal is
// retried, and a result of 0 counts as failure so the loop cannot spin.
bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// True only once all `size` bytes are in; an end of stream before that makes read return 0 and
// fails the call.
bool read_all(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The number travels in the machine's own byte order, which is enough because both ends of a local
// socket run on one host.
bool put_u32(int fd, uint32_t v) { return write_all(fd, &v, sizeof v); }
bool get_u32(int fd, uint32_t& v) { return read_all(fd, &v, sizeof v); }

bool get_stream(int fd, std::string& text) {
  uint32_t size = 0;
  // The length is checked before the resize, so a bad one cannot ask for a huge buffer.
  if (!get_u32(fd, size) || size > tvlx::adbstub::kMaxStream) return false;
  text.resize(size);
  return read_all(fd, text.data(), size);
}

int no_daemon() {
  std::fputs("* cannot connect to daemon\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv(tvlx::adbstub::kSocketVariable);
  sockaddr_un address{};
  // A path as long as sun_path is refused too, because the strcpy below also writes the
  // terminating zero.
  if (path == nullptr || std::strlen(path) >= sizeof(address.sun_path)) return no_daemon();
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return no_daemon();

  // The request is the pid, the argument count without argv[0], then each argument as a length and
  // its bytes without a terminator.
  bool sent = put_u32(fd, static_cast<uint32_t>(getpid())) && put_u32(fd, static_cast<uint32_t>(argc - 1));
  for (int i = 1; sent && i < argc; ++i) {
    const size_t n = std::strlen(argv[i]);
    sent = put_u32(fd, static_cast<uint32_t>(n)) && write_all(fd, argv[i], n);
  }
  uint32_t code = 1, pause_ms = 0;
  std::string out, err;
  if (!sent || !get_u32(fd, code) || !get_u32(fd, pause_ms) || !get_stream(fd, out) || !get_stream(fd, err))
    return no_daemon();
  close(fd);
  write_all(1, out.data(), out.size());
  write_all(2, err.data(), err.size());
  if (pause_ms > 0) {
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec left{static_cast<time_t>(pause_ms / 1000), static_cast<long>(pause_ms % 1000) * 1000000L};
    // nanosleep puts the time still left into `left`, so a signal does not start the pause over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  return static_cast<int>(code);
}
