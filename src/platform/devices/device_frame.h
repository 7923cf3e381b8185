// The framed exchange on a device-interface socket, shared by the host and
// its clients. After connecting, the client reads one reply with id 0: the
// status of opening the device (the driver's create). Then each
// DeviceIoControl is one request {control code, input bytes, output length}
// answered by exactly one reply {status, information, output bytes}; a
// request the driver pends is answered later. A cancel names the request to
// give up; the host then answers it with STATUS_CANCELLED unless the driver
// got there first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/devices/nt_status.h"

namespace tvlx::platform::frame {

constexpr uint32_t kMagic = 0x584C5654;  // "TVLX"
constexpr uint32_t kKindIoControl = 1;
constexpr uint32_t kKindCancel = 2;
// Bound on input and output bytes of one request; more closes the connection.
constexpr uint32_t kMaxBytes = 64 * 1024;

#pragma pack(push, 1)
struct RequestHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t id;  // non-zero, chosen by the client
  uint32_t control_code;
  uint32_t input_length;
  uint32_t output_length;
};
struct ReplyHeader {
  uint32_t magic;
  uint32_t id;  // 0 answers the open
  NtStatus status;
  uint32_t information;
  uint32_t output_length;  // bytes that follow
};
#pragma pack(pop)
static_assert(sizeof(RequestHeader) == 24);
static_assert(sizeof(ReplyHeader) == 20);
static_assert(offsetof(ReplyHeader, status) == 8);

}  // namespace tvlx::platform::frame

namespace tvlx::platform {

enum class SocketIo { ok, closed, timeout, error };

// Reads exactly `size` bytes; timeout_ms < 0 waits until data or close.
SocketIo socket_read_exact(int fd, void* data, size_t size, int timeout_ms);
// Writes all bytes (no SIGPIPE).
SocketIo socket_write_all(int fd, const void* data, size_t size);

// A listening socket at `path` (mode 0600, close-on-exec), or -1.
int unix_listen(const std::string& path);
// A connected socket, or -1 with errno set.
int unix_connect(const std::string& path);
// The user id of the process at the other end; false when unknown.
bool socket_peer_uid(int fd, unsigned* uid);
// The peer is this user (or root, which owns the system's devices).
bool socket_peer_trusted(int fd);
void socket_close(int fd);
// Wakes every thread blocked on the socket.
void socket_shutdown(int fd);

}  // namespace tvlx::platform
