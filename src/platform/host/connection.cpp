#include "platform/host/connection.h"

#include "platform/devices/device_frame.h"
#include "platform/host/io_request.h"

namespace tvlx::host {

Connection::~Connection() { close(); }

bool Connection::send_reply(uint32_t id, NtStatus status, uint32_t information,
                            const uint8_t* bytes, uint32_t length) {
  std::lock_guard lock(write_lock_);
  if (closed_ || fd_ < 0) return false;
  const platform::frame::ReplyHeader reply{platform::frame::kMagic, id, status, information, length};
  if (platform::socket_write_all(fd_, &reply, sizeof reply) != platform::SocketIo::ok) return false;
  return length == 0 || platform::socket_write_all(fd_, bytes, length) == platform::SocketIo::ok;
}

void Connection::add_pending(const std::shared_ptr<IoRequest>& request) {
  std::lock_guard lock(pending_lock_);
  pending_[request->id()] = request;
}

void Connection::remove_pending(uint32_t id) {
  std::lock_guard lock(pending_lock_);
  pending_.erase(id);
}

std::shared_ptr<IoRequest> Connection::find_pending(uint32_t id) {
  std::lock_guard lock(pending_lock_);
  const auto it = pending_.find(id);
  return it == pending_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<IoRequest>> Connection::take_pending() {
  std::lock_guard lock(pending_lock_);
  std::vector<std::shared_ptr<IoRequest>> all;
  for (auto& [id, request] : pending_) all.push_back(request);
  pending_.clear();
  return all;
}

void Connection::shut_down() {
  std::lock_guard lock(write_lock_);
  closed_ = true;
  platform::socket_shutdown(fd_);
}

void Connection::close() {
  std::lock_guard lock(write_lock_);
  closed_ = true;
  platform::socket_close(fd_);
  fd_ = -1;
}

}  // namespace tvlx::host
