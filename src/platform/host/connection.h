// One open handle of a device interface: a connected socket read by its own
// thread, with the requests it has pending. Replies go through a queue that
// a writer thread of the handle empties, so a completing driver never waits
// for a client: a client that sends and never reads only fills its own
// queue, and is dropped once that holds kMaxQueuedBytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/nt_status.h"

namespace tvlx::host {

using platform::NtStatus;

class IoRequest;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static constexpr size_t kMaxQueuedBytes = 1u << 20;

  Connection(int fd, unsigned peer_uid);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  unsigned peer_uid() const { return peer_uid_; }
  // Queues one reply; false once the connection is closed or dropped.
  bool send_reply(uint32_t id, NtStatus status, uint32_t information, const uint8_t* bytes,
                  uint32_t length);

  void add_pending(const std::shared_ptr<IoRequest>& request);
  void remove_pending(uint32_t id);
  std::shared_ptr<IoRequest> find_pending(uint32_t id);
  // Takes every pending request out (the handle closes).
  std::vector<std::shared_ptr<IoRequest>> take_pending();

  // Stops all further replies and wakes the reading and writing threads.
  void shut_down();
  // Ends the writer and closes the socket; called once by the reading
  // thread when it ends.
  void close();
  int fd() const { return fd_; }

 private:
  void write_loop();

  const int fd_;
  const unsigned peer_uid_;
  std::mutex out_lock_;
  std::condition_variable out_signal_;
  std::deque<std::vector<uint8_t>> outbox_;
  size_t queued_bytes_ = 0;
  bool closed_ = false;
  bool socket_closed_ = false;
  std::thread writer_;
  std::mutex pending_lock_;
  std::map<uint32_t, std::shared_ptr<IoRequest>> pending_;
};

}  // namespace tvlx::host
