/*
 * Watches displays, USB devices and session messages on one thread and reports each change to a
 * handler. start takes the first snapshots and binds a datagram socket in the session's folder
 * before the thread begins. run then wakes on a message or after half a second and compares fresh
 * snapshots with the stored ones, until stop writes to the wake pipe. post_session_event is the
 * sending side: it finds the watchers by listing that folder. Once the thread runs, it alone
 * touches the snapshots, so they need no lock.
 */
#include "platform/system/system_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"
#include "platform/devices/usb_devices.h"
#include "platform/files/find_files.h"
#include "platform/system/named_mutex.h"

namespace tvlx::platform {
namespace {

// How often the displays and devices are compared with the last look.
constexpr int kLookEveryMs = 500;

std::string session_events_folder() {
  const std::string runtime = session_runtime_folder();
  if (runtime.empty()) return {};
  const std::string folder = runtime + "/session-events";
  return create_private_folder(folder) ? folder : std::string();
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path too long for the field is cut here and never bound (the caller checks it fits).
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof(addr.sun_path) - 1));
  return addr;
}

// What makes two topologies one layout for the desktop: the monitors, their
// modes, sizes and the primary (not the frames a driver has taken).
std::string display_layout() {
  std::string layout;
  for (const MonitorInfo& m : host_monitors()) {
    layout += std::to_string(m.id) + ' ' + m.source + ' ' + std::to_string(m.current.width) + 'x' +
              std::to_string(m.current.height) + '@' + std::to_string(m.current.refresh) + (m.primary ? " p\n" : "\n");
  }
  return layout;
}

// The USB devices present, without their interfaces, sorted. Nothing when
// the tree cannot be read: no change is made up from a failed look.
std::optional<std::vector<std::string>> usb_devices() {
  auto ids = usb_device_instance_ids();
  if (!ids) return std::nullopt;
  // An interface of a composite device has "&MI_" in its id; left in, one plugged device would
  // count as several arrivals.
  std::erase_if(*ids, [](const std::string& id) { return id.find("&MI_") != std::string::npos; });
  // The binary searches in poll_displays_and_devices depend on this order.
  std::sort(ids->begin(), ids->end());
  return ids;
}

// The sender's user, from the credentials the kernel attaches.
bool from_own_user(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
    ucred cred{};
    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
    // The first credentials record decides, and a message without one is refused. The kernel
    // attaches the record because start sets SO_PASSCRED.
    return cred.uid == geteuid();
  }
  return false;
}

}  // namespace

SystemEventWatcher::SystemEventWatcher(Handler handler) : handler_(std::move(handler)) {
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SystemEventWatcher::~SystemEventWatcher() {
  stop();
  join();
  // session_fd_ is set only after a successful bind, so only then is the socket file ours to
  // remove.
  if (session_fd_ >= 0) {
    close(session_fd_);
    unlink(session_path_.c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

bool SystemEventWatcher::start() {
  if (thread_.joinable() || wake_[0] < 0) return false;
  // Without these snapshots the first look would report a display change and an arrival for each
  // device already plugged in. A device tree that cannot be read counts as empty here.
  displays_ = display_layout();
  devices_ = usb_devices().value_or(std::vector<std::string>{});
  static std::atomic<unsigned> serial{0};
  const std::string folder = session_events_folder();
  if (!folder.empty()) {
    // The process id and a counter keep watchers apart, also within one process: 4321.0, then
    // 4321.1.
    session_path_ = folder + "/" + std::to_string(getpid()) + "." + std::to_string(serial++);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    sockaddr_un addr = address_of(session_path_);
    // A socket file left by an earlier process with the same id would make bind fail.
    unlink(session_path_.c_str());
    // The length test comes before bind, which would otherwise get a cut path. SO_PASSCRED is also
    // set before bind, so no message can arrive ahead of it and lack its credentials.
    if (fd >= 0 && fits_socket_path(session_path_) && setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      session_fd_ = fd;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  thread_ = std::thread([this] { run(); });
  return session_fd_ >= 0;
}

void SystemEventWatcher::stop() {
  char byte = 1;
  if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
}

void SystemEventWatcher::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SystemEventWatcher::run() {
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {session_fd_, POLLIN, 0}};
    const int ready = poll(fds, session_fd_ >= 0 ? 2 : 1, kLookEveryMs);
    // An interrupted poll is not a failure; the round goes on to the look at displays and devices.
    if (ready < 0 && errno != EINTR) return;
    // Tested ahead of the socket, so a stop goes before session messages still waiting.
    if (fds[0].revents != 0) return;
    // Takes all waiting datagrams in one round. revents does not change inside the loop, so the
    // way out is the recvmsg that finds nothing more.
    while (session_fd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
      uint32_t event = 0;
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      iovec io{&event, sizeof event};
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(session_fd_, &message, MSG_DONTWAIT);
      if (n < 0) break;
      // The event must be exactly four bytes: a shorter datagram fails the size test, and a longer
      // one, cut to four, is caught by MSG_TRUNC.
      if (n == static_cast<ssize_t>(sizeof event) && (message.msg_flags & MSG_TRUNC) == 0 && from_own_user(message)) {
        handler_({SystemEventKind::SessionChanged, event});
      }
    }
    poll_displays_and_devices();
  }
}

void SystemEventWatcher::poll_displays_and_devices() {
  std::string displays = display_layout();
  if (displays != displays_) {
    displays_ = std::move(displays);
    handler_({SystemEventKind::DisplayChanged, 0});
  }
  auto devices = usb_devices();
  // devices_ keeps its old value, so the next good look is compared with the last good one.
  if (!devices) return;
  // Both lists are walked against each other, removals first: with A and B stored and B and C
  // present, A is reported as removed, then C as arrived.
  for (const std::string& id : devices_) {
    if (!std::binary_search(devices->begin(), devices->end(), id))
      handler_({SystemEventKind::DeviceChanged, kDbtDeviceRemoveComplete});
  }
  for (const std::string& id : *devices) {
    if (!std::binary_search(devices_.begin(), devices_.end(), id))
      handler_({SystemEventKind::DeviceChanged, kDbtDeviceArrival});
  }
  devices_ = std::move(*devices);
}

int post_session_event(uint32_t event) {
  const std::string folder = session_events_folder();
  if (folder.empty()) return 0;
  const auto entries = find_files(folder, "*");
  if (!entries) return 0;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int reached = 0;
  for (const auto& entry : *entries) {
    const std::string path = folder + "/" + entry.name;
    // address_of would cut such a path, and the cut one could name a different file.
    if (!fits_socket_path(path)) continue;
    sockaddr_un addr = address_of(path);
    // MSG_DONTWAIT keeps a watcher with a full queue from holding up the others; it is simply not
    // counted.
    if (sendto(fd, &event, sizeof event, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
        static_cast<ssize_t>(sizeof event)) {
      ++reached;
    } else if (errno == ECONNREFUSED) {
      unlink(path.c_str());  // a watcher that ended without removing its socket
    }
  }
  close(fd);
  return reached;
}

}  // namespace tvlx::platform
