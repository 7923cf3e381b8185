// One DeviceIoControl as the host holds it: the input bytes, an output
// buffer of the caller's length, and the connection that waits for the
// answer. Exactly one reply leaves per request: the driver's completion, or
// STATUS_CANCELLED when the caller gives it up first (a cancel, or closing
// the handle, after which nothing is sent). A driver may complete a request
// the caller gave up; that completion is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/devices/nt_status.h"

namespace tvlx::host {

using platform::NtStatus;

class Connection;

class IoRequest {
 public:
  IoRequest(std::shared_ptr<Connection> connection, uint32_t id, uint32_t control_code,
            std::vector<uint8_t> input, uint32_t output_length, unsigned requestor_uid);

  uint32_t id() const { return id_; }
  uint32_t control_code() const { return control_code_; }
  unsigned requestor_uid() const { return requestor_uid_; }
  std::vector<uint8_t>& input() { return input_; }
  std::vector<uint8_t>& output() { return output_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

  // The driver's completion; `information` is clamped to the output length.
  // A second completion is refused (false).
  bool complete(NtStatus status, uint32_t information);
  // The caller gives up: answers STATUS_CANCELLED unless already answered.
  void cancel(bool send_reply);
  bool completed() const { return completed_.load(); }

 private:
  std::shared_ptr<Connection> connection_;
  uint32_t id_;
  uint32_t control_code_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  unsigned requestor_uid_;
  std::atomic<bool> completed_{false};  // by the driver
  std::atomic<bool> answered_{false};   // a reply was sent or given up
};

}  // namespace tvlx::host
