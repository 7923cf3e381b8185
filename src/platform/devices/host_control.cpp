/*
 * Asks the running platform host questions over its control socket, one connection per request.
 * host_exchange does the framing and hands back the status with the text; the public functions
 * differ in what they make of a failed status. The device and monitor queries parse that text and
 * fall back to a fixed answer when it cannot be had.
 */
#include "platform/devices/host_control.h"

#include <chrono>

#include "platform/devices/device_frame.h"
#include "platform/devices/host_paths.h"

namespace tvlx::platform {
namespace {

constexpr std::chrono::milliseconds kWait{5000};

// The status may be a failure: an answer means that the host replied, not that it agreed.
struct HostAnswer {
  NtStatus status;
  std::string text;
};

// One request on the control socket; nothing when no host answers.
std::optional<HostAnswer> host_exchange(const std::string& root, uint32_t code, const std::string& input,
                                        std::chrono::milliseconds wait) {
  const int wait_ms = static_cast<int>(wait.count());
  if (input.size() > frame::kMaxBytes) return std::nullopt;
  const int fd = unix_connect(host_control_socket(root));
  if (fd < 0) return std::nullopt;
  std::optional<HostAnswer> answer;
  frame::ReplyHeader opened{};
  // The host speaks first. The peer is checked before anything is read, and its opening header
  // must carry a success status before the request is sent.
  if (socket_peer_trusted(fd) &&
      socket_read_exact(fd, &opened, sizeof opened, wait_ms) == SocketIo::ok &&
      opened.magic == frame::kMagic && nt_success(opened.status)) {
    // Each connection carries a single request, so its id is fixed at 1 and the reply must repeat
    // it.
    const frame::RequestHeader request{frame::kMagic, frame::kKindIoControl, 1, code,
                                       static_cast<uint32_t>(input.size()), frame::kMaxBytes};
    frame::ReplyHeader reply{};
    if (socket_write_all(fd, &request, sizeof request) == SocketIo::ok &&
        (input.empty() || socket_write_all(fd, input.data(), input.size()) == SocketIo::ok) &&
        socket_read_exact(fd, &reply, sizeof reply, wait_ms) == SocketIo::ok &&
        reply.magic == frame::kMagic && reply.id == 1 && reply.output_length <= frame::kMaxBytes) {
      // The length was held against kMaxBytes above, before it decides this allocation.
      std::string text(reply.output_length, '\0');
      if (socket_read_exact(fd, text.data(), text.size(), wait_ms) == SocketIo::ok)
        answer = HostAnswer{reply.status, std::move(text)};
    }
  }
  // Failures after the connect fall through to here, so the socket is closed once on every path.
  socket_close(fd);
  return answer;
}

}  // namespace

std::optional<std::string> host_control_query(const std::string& root, uint32_t code,
                                              const std::string& input) {
  auto answer = host_exchange(root, code, input, kWait);
  if (!answer || !nt_success(answer->status)) return std::nullopt;
  return std::move(answer->text);
}

std::optional<NtStatus> host_control_status(const std::string& root, uint32_t code, const std::string& input,
                                           std::chrono::milliseconds wait) {
  const auto answer = host_exchange(root, code, input, wait);
  if (!answer) return std::nullopt;
  // A failed status is passed on here, where host_control_query would turn it into nothing.
  return answer->status;
}

std::vector<DeviceNode> host_device_nodes() {
  if (auto text = host_control_query(host_root(), HOST_CONTROL_QUERY_DEVICES)) {
    auto nodes = device_nodes_from_text(*text);
    // Text that yields no nodes is treated like no host, so callers get at least the root node.
    if (!nodes.empty()) return nodes;
  }
  DeviceNode root;
  root.instance_id = kRootInstanceId;
  root.status = DN_STARTED | DN_DRIVER_LOADED;
  return {root};
}

std::vector<MonitorInfo> host_monitors() {
  if (auto text = host_control_query(host_root(), HOST_CONTROL_QUERY_MONITORS))
    return monitors_from_text(*text);
  return {};
}

}  // namespace tvlx::platform
