/*
 * Turns opens, control requests and cancels on device handles into framed messages over one socket
 * per handle. device_open checks path, peer and opening reply before the socket enters the handle
 * table; later calls look the handle up there and hold a shared reference while they work. A
 * request holds exchange_lock until its reply is in, while write_lock covers just the writes, so
 * another thread can still send a cancel. Once the position in a stream is in doubt, the handle is
 * marked broken and stays so.
 */
#include "platform/devices/device_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/devices/device_frame.h"
#include "platform/devices/host_paths.h"

namespace tvlx::platform {

struct DeviceFile {
  // Runs when the last shared reference goes, not at device_close, so the descriptor number cannot
  // be reused while another thread still reads from it.
  ~DeviceFile() { socket_close(fd); }
  int fd = -1;
  std::mutex exchange_lock;  // one request at a time per handle
  std::mutex write_lock;     // a cancel may be written during an exchange
  std::atomic<uint32_t> pending_id{0};
  // Guarded by exchange_lock. It skips 0, which marks the opening reply and, in pending_id, the
  // absence of a request.
  uint32_t next_id = 1;
  bool broken = false;  // the stream lost its framing; every call fails
};

namespace {

thread_local uint32_t t_last_error = ERROR_SUCCESS;

// The open handles of this module copy. The table is never destroyed: a
// library's own state (the HID client's bus handle) may close its handle
// from a static destructor that runs after this file's would have.
struct HandleTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<DeviceFile>> handles;
  uintptr_t next = 0;
};
HandleTable& table() {
  alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
  static HandleTable* const instance = new (storage) HandleTable;
  return *instance;
}
constexpr uintptr_t kHandleLimit = uintptr_t{1} << 30;
constexpr size_t kMaxHandles = 4096;

DeviceHandle add_handle(std::shared_ptr<DeviceFile> file) {
  HandleTable& t = table();
  std::lock_guard lock(t.lock);
  if (t.handles.size() >= kMaxHandles) return nullptr;
  // At most 4095 handles are live here and 0 is the one other value refused, so 4097 distinct
  // candidates always include a free one. The first handle is 4, and a closed value returns only
  // after the counter has gone round.
  for (size_t tries = 0; tries <= kMaxHandles; ++tries) {
    t.next = (t.next + 4) % kHandleLimit;
    if (t.next == 0 || t.handles.count(t.next)) continue;
    t.handles[t.next] = std::move(file);
    return reinterpret_cast<DeviceHandle>(t.next);
  }
  return nullptr;
}

std::shared_ptr<DeviceFile> find_handle(DeviceHandle handle) {
  HandleTable& t = table();
  std::lock_guard lock(t.lock);
  const auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.handles.end() ? nullptr : it->second;
}

// How long the host may take to answer an open or a cancel.
constexpr int kOpenWaitMs = 5000;
constexpr int kCancelWaitMs = 2000;

bool owned_by_trusted_user(const struct stat& info) {
  return info.st_uid == geteuid() || info.st_uid == 0;
}

bool under_interface_root(const std::string& path) {
  const std::string prefix = host_root() + "/interfaces/";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  // The prefix test compares text, so a path that climbs back out with "/.." has to be refused
  // separately.
  return path.find("/..") == std::string::npos;
}

DeviceIoResult fail(NtStatus status) {
  t_last_error = win32_error_from_status(status);
  return DeviceIoResult{status, 0};
}

}  // namespace

uint32_t last_error() { return t_last_error; }
void set_last_error(uint32_t error) { t_last_error = error; }

std::vector<std::string> device_interface_paths(const Guid& interface_class) {
  std::vector<std::string> paths;
  const std::string folder = host_interface_folder(host_root(), interface_class);
  struct stat info {};
  // lstat does not follow a link, so a link in place of the folder yields an empty list.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !owned_by_trusted_user(info))
    return paths;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat entry {};
    if (lstat(path.c_str(), &entry) == 0 && S_ISSOCK(entry.st_mode)) paths.push_back(path);
    if (paths.size() >= 256) break;
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

DeviceHandle device_open(const std::string& path) {
  if (!under_interface_root(path)) {
    t_last_error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  const int fd = unix_connect(path);
  if (fd < 0) {
    t_last_error = (errno == EACCES) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (!socket_peer_trusted(fd)) {
    socket_close(fd);
    t_last_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  frame::ReplyHeader reply{};
  // Output bytes are refused here because nothing would read them, and the next exchange would
  // take them for a reply header.
  if (socket_read_exact(fd, &reply, sizeof reply, kOpenWaitMs) != SocketIo::ok ||
      reply.magic != frame::kMagic || reply.id != 0 || reply.output_length != 0) {
    socket_close(fd);
    t_last_error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (!nt_success(reply.status)) {
    socket_close(fd);
    t_last_error = win32_error_from_status(reply.status);
    return nullptr;
  }
  auto file = std::make_shared<DeviceFile>();
  file->fd = fd;
  // With the table full, the moved reference dies with the call, which closes the socket.
  DeviceHandle handle = add_handle(std::move(file));
  t_last_error = handle != nullptr ? ERROR_SUCCESS : ERROR_NO_SYSTEM_RESOURCES;
  return handle;
}

bool device_close(DeviceHandle handle) {
  std::shared_ptr<DeviceFile> file;
  {
    HandleTable& t = table();
    std::lock_guard lock(t.lock);
    const auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.handles.end()) {
      t_last_error = ERROR_INVALID_HANDLE;
      return false;
    }
    file = std::move(it->second);
    t.handles.erase(it);
  }
  // An exchange still waiting on another thread wakes and fails; the socket
  // closes with the last user.
  socket_shutdown(file->fd);
  return true;
}

DeviceIoResult device_io_control(DeviceHandle h, uint32_t control_code, const void* input,
                                 uint32_t input_length, void* output, uint32_t output_length,
                                 std::chrono::milliseconds wait) {
  const std::shared_ptr<DeviceFile> file = find_handle(h);
  if (!file) return fail(STATUS_INVALID_HANDLE);
  DeviceFile* handle = file.get();
  if (input_length > frame::kMaxBytes || output_length > frame::kMaxBytes ||
      (input_length != 0 && input == nullptr) || (output_length != 0 && output == nullptr))
    return fail(STATUS_INVALID_PARAMETER);

  std::lock_guard exchange(handle->exchange_lock);
  // Tested under the lock, since the exchange that ran before may have broken the stream.
  if (handle->broken || handle->fd < 0) return fail(STATUS_DEVICE_NOT_CONNECTED);
  uint32_t id = handle->next_id++;
  // After id 4294967295 the counter wraps to 0 and restarts at 1.
  if (handle->next_id == 0) handle->next_id = 1;

  frame::RequestHeader request{frame::kMagic, frame::kKindIoControl, id, control_code,
                               input_length, output_length};
  {
    // Header and input go out under one lock; a cancel written between them would land where the
    // host expects input bytes.
    std::lock_guard write(handle->write_lock);
    if (socket_write_all(handle->fd, &request, sizeof request) != SocketIo::ok ||
        (input_length != 0 &&
         socket_write_all(handle->fd, input, input_length) != SocketIo::ok)) {
      handle->broken = true;
      return fail(STATUS_DEVICE_NOT_CONNECTED);
    }
  }
  // Published after the write, so a cancel cannot enter the stream ahead of the request it names.
  handle->pending_id = id;

  auto finish = [&](DeviceIoResult result) {
    handle->pending_id = 0;
    t_last_error = win32_error_from_status(result.status);
    return result;
  };

  bool cancel_sent = false;
  int wait_ms = static_cast<int>(std::max<long long>(0, wait.count()));
  // Replies to earlier, given-up requests may still arrive; at most a few.
  for (int replies = 0; replies < 64; ++replies) {
    frame::ReplyHeader reply{};
    const SocketIo got = socket_read_exact(handle->fd, &reply, sizeof reply, wait_ms);
    // The first timeout sends a cancel and allows 2000 ms more for the answer, which may still be
    // the driver's own result. Stepping replies back keeps this pass out of the count of 64. A
    // second timeout falls through and breaks the handle, as the answer could still arrive later.
    if (got == SocketIo::timeout && !cancel_sent) {
      device_cancel_io(h);
      cancel_sent = true;
      wait_ms = kCancelWaitMs;
      --replies;
      continue;
    }
    if (got != SocketIo::ok || reply.magic != frame::kMagic || reply.output_length > frame::kMaxBytes) {
      handle->broken = true;
      return finish({got == SocketIo::timeout ? STATUS_IO_TIMEOUT : STATUS_DEVICE_NOT_CONNECTED, 0});
    }
    // The bytes are read in full even when they belong to another id or exceed the caller's
    // buffer, to leave the stream at the next header.
    std::string bytes(reply.output_length, '\0');
    if (reply.output_length != 0 &&
        socket_read_exact(handle->fd, bytes.data(), bytes.size(), kCancelWaitMs) != SocketIo::ok) {
      handle->broken = true;
      return finish({STATUS_DEVICE_NOT_CONNECTED, 0});
    }
    if (reply.id != id) continue;  // the late answer of a request given up
    // With a 64-byte buffer, a successful reply of 100 bytes is cut to 64 and an information of
    // 100 becomes 64. A failed status reports 0, though its bytes are still copied.
    const uint32_t copied = std::min<uint32_t>(reply.output_length, output_length);
    if (copied != 0) std::memcpy(output, bytes.data(), copied);
    const uint32_t information = nt_success(reply.status) ? std::min(reply.information, copied) : 0;
    return finish({reply.status, information});
  }
  handle->broken = true;
  return finish({STATUS_DEVICE_NOT_CONNECTED, 0});
}

void device_cancel_io(DeviceHandle h) {
  const std::shared_ptr<DeviceFile> handle = find_handle(h);
  if (!handle) return;
  const uint32_t id = handle->pending_id.load();
  if (id == 0) return;
  frame::RequestHeader cancel{frame::kMagic, frame::kKindCancel, id, 0, 0, 0};
  // exchange_lock must not be taken here: the request being cancelled holds it, and
  // device_io_control calls this function while holding it.
  std::lock_guard write(handle->write_lock);
  if (handle->fd >= 0) socket_write_all(handle->fd, &cancel, sizeof cancel);
}

}  // namespace tvlx::platform
