/*
 * Frames replies and hands them to a writer thread, which sends them over the socket in queue
 * order. out_lock_ guards the queue, its byte count and both closing flags; closed_ stops the
 * senders as well as the writer. Pending requests sit in a map under a lock of their own. Closing
 * takes two steps: stop the traffic first, then join the writer and release the descriptor.
 */
#include "platform/host/connection.h"

#include <cstring>

#include "platform/devices/device_frame.h"
#include "platform/host/io_request.h"

namespace tvlx::host {

Connection::Connection(int fd, unsigned peer_uid) : fd_(fd), peer_uid_(peer_uid) {
  // Started in the body, when all members the loop uses are built.
  writer_ = std::thread([this] { write_loop(); });
}

Connection::~Connection() { close(); }

bool Connection::send_reply(uint32_t id, NtStatus status, uint32_t information, const uint8_t* bytes,
                            uint32_t length) {
  const platform::frame::ReplyHeader reply{platform::frame::kMagic, id, status, information, length};
  std::vector<uint8_t> message(sizeof reply + length);
  std::memcpy(message.data(), &reply, sizeof reply);
  if (length != 0) std::memcpy(message.data() + sizeof reply, bytes, length);
  {
    std::lock_guard lock(out_lock_);
    if (closed_) return false;
    // Only waiting messages count, not the one being written. With 1,048,000 bytes queued, a
    // message of 576 bytes still fits and one of 577 drops the client.
    if (queued_bytes_ + message.size() > kMaxQueuedBytes) {
      // The client does not read its answers: it is dropped, nobody waits for it.
      closed_ = true;
      platform::socket_shutdown(fd_);
      out_signal_.notify_all();
      return false;
    }
    queued_bytes_ += message.size();
    outbox_.push_back(std::move(message));
  }
  out_signal_.notify_all();
  return true;
}

void Connection::write_loop() {
  for (;;) {
    std::vector<uint8_t> message;
    {
      std::unique_lock lock(out_lock_);
      out_signal_.wait(lock, [&] { return closed_ || !outbox_.empty(); });
      // Closing wins over a filled queue: replies still waiting are not sent.
      if (closed_) return;
      message = std::move(outbox_.front());
      outbox_.pop_front();
      queued_bytes_ -= message.size();
    }
    // Written without the lock, so send_reply can go on queueing while the socket blocks.
    if (platform::socket_write_all(fd_, message.data(), message.size()) != platform::SocketIo::ok) {
      shut_down();
      return;
    }
  }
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
  std::lock_guard lock(out_lock_);
  closed_ = true;
  // Once closed, the descriptor number may belong to another file, so it must not be shut down
  // again.
  if (!socket_closed_) platform::socket_shutdown(fd_);
  out_signal_.notify_all();
}

void Connection::close() {
  shut_down();
  // Joined without out_lock_, which the writer needs to see closed_ and leave. A thread cannot
  // join itself, hence the id check.
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
  std::lock_guard lock(out_lock_);
  if (!socket_closed_) platform::socket_close(fd_);
  socket_closed_ = true;
}

}  // namespace tvlx::host
