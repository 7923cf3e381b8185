// One open handle of a device interface: a connected socket served by its
// own thread, with the requests it has pending.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/devices/nt_status.h"

namespace tvlx::host {

using platform::NtStatus;

class IoRequest;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int fd, unsigned peer_uid) : fd_(fd), peer_uid_(peer_uid) {}
  ~Connection();

  unsigned peer_uid() const { return peer_uid_; }
  // Sends one reply; false once the connection is closed.
  bool send_reply(uint32_t id, NtStatus status, uint32_t information, const uint8_t* bytes,
                  uint32_t length);

  void add_pending(const std::shared_ptr<IoRequest>& request);
  void remove_pending(uint32_t id);
  std::shared_ptr<IoRequest> find_pending(uint32_t id);
  // Takes every pending request out (the handle closes).
  std::vector<std::shared_ptr<IoRequest>> take_pending();

  // Stops all further replies and wakes the reading thread.
  void shut_down();
  // Closes the socket; called once by the reading thread when it ends.
  void close();
  int fd() const { return fd_; }

 private:
  std::mutex write_lock_;
  int fd_;
  bool closed_ = false;
  unsigned peer_uid_;
  std::mutex pending_lock_;
  std::map<uint32_t, std::shared_ptr<IoRequest>> pending_;
};

}  // namespace tvlx::host
