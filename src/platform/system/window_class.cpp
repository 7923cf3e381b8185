/*
 * Passes small fixed-size messages between processes of one user over a Unix socket whose path
 * both sides derive from the class name. The listener's thread waits on the socket and on a wake
 * pipe, takes one record per connection and hands it to the handler. The listener owns both
 * descriptors' lifetimes and the socket file: its destructor stops and joins the thread before
 * closing them, since run() still uses them until it returns.
 */
#include "platform/system/window_class.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/devices/host_paths.h"
#include "platform/system/named_mutex.h"

namespace tvlx::platform {
namespace {

#pragma pack(push, 1)
// Sent as raw bytes, so both processes must agree on the layout. Packing gives 4 + 8 + 8 = 20
// bytes, with no padding after message.
struct PostedRecord {
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};
#pragma pack(pop)
static_assert(sizeof(PostedRecord) == 20);

// Bounds each wait for bytes from a client. Clients are served one at a time, so a silent one
// would otherwise hold up the rest for good.
constexpr int kReadLimitMs = 1000;

std::string socket_path(const std::string& class_name) {
  // An empty result means no usable path; create and post_to_window_class both give up on it.
  if (class_name.empty() || class_name.find('/') != std::string::npos) return {};
  std::string folder = session_runtime_folder();
  if (folder.empty()) return {};
  std::string path = folder + "/" + class_name + ".window";
  return fits_socket_path(path) ? path : std::string();
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies no terminator: the zeroed struct supplies it, so the path must be shorter than
  // sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return addr;
}

// The kernel supplies the peer's credentials, so the client cannot simply claim a user id.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

std::unique_ptr<WindowClassListener> WindowClassListener::create(const std::string& class_name, Handler handler) {
  std::string path = socket_path(class_name);
  if (path.empty()) return nullptr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un addr = address_of(path);
  // A socket left by a program that died is ours to replace: the caller
  // holds the single-instance lock.
  unlink(path.c_str());
  int pipe_fds[2];
  // pipe2 comes last, so on any failure here only fd is open and needs closing.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
      pipe2(pipe_fds, O_CLOEXEC) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<WindowClassListener>(
      new WindowClassListener(fd, pipe_fds[0], pipe_fds[1], path, std::move(handler)));
}

WindowClassListener::WindowClassListener(int listen_fd, int wake_read, int wake_write, std::string path,
                                         Handler handler)
    : listen_fd_(listen_fd), wake_read_(wake_read), wake_write_(wake_write), path_(std::move(path)),
      handler_(std::move(handler)) {}

WindowClassListener::~WindowClassListener() {
  stop();
  join();
  unlink(path_.c_str());
  close(listen_fd_);
  close(wake_read_);
  close(wake_write_);
}

// Does nothing while a thread is still held, so a second call before join() starts no second
// thread.
void WindowClassListener::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void WindowClassListener::stop() {
  // run() never reads this byte, so the pipe stays readable and stop() works even before the
  // thread reaches poll.
  char byte = 1;
  (void)!write(wake_write_, &byte, 1);
}

void WindowClassListener::join() {
  // A thread cannot join itself, so a call made from the handler returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WindowClassListener::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked first, so stopping wins over connections still waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    PostedRecord record{};
    size_t got = 0;
    // A stream may deliver the record in pieces, say 12 bytes and then 8, so reading resumes at
    // got. A client of another user is never read.
    while (same_user(client) && got < sizeof record) {
      pollfd in{client, POLLIN, 0};
      if (poll(&in, 1, kReadLimitMs) <= 0) break;
      ssize_t n = read(client, reinterpret_cast<char*>(&record) + got, sizeof record - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(client);
    // A partial record is dropped. The handler runs here, on the listener's thread, and no further
    // client is accepted until it returns.
    if (got == sizeof record) handler_(record.message, record.wparam, record.lparam);
  }
}

bool post_to_window_class(const std::string& class_name, uint32_t message, uint64_t wparam, int64_t lparam) {
  std::string path = socket_path(class_name);
  if (path.empty()) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = address_of(path);
  PostedRecord record{message, wparam, lparam};
  // True means that the record was handed to the socket, not that the handler has run.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
  close(fd);
  return ok;
}

}  // namespace tvlx::platform
