// One DeviceIoControl as the host holds it: METHOD_BUFFERED, so one system
// buffer (as long as the longer of input and output) holds the input on
// entry and the output on completion, and the connection that waits for the
// answer. Exactly one reply leaves per request: the driver's completion.
// A caller that gives a request up (a cancel, or closing the handle) has it
// cancelled through the driver's cancel path; a request the driver keeps
// without one stays pending until the driver completes it. After the handle
// closed, a completion is accepted and nothing is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
  uint32_t input_length() const { return input_length_; }
  uint32_t output_length() const { return output_length_; }
  // The system buffer: input_length() bytes of input, output_length() of room.
  std::vector<uint8_t>& buffer() { return buffer_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

  // The driver's completion; `information` is clamped to the output length.
  // A second completion is refused (false).
  bool complete(NtStatus status, uint32_t information);
  bool completed() const { return completed_.load(); }

 private:
  std::shared_ptr<Connection> connection_;
  uint32_t id_;
  uint32_t control_code_;
  uint32_t input_length_;
  uint32_t output_length_;
  std::vector<uint8_t> buffer_;
  unsigned requestor_uid_;
  std::atomic<bool> completed_{false};
};

}  // namespace tvlx::host
