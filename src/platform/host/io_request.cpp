/*
 * Holds one request's shared buffer and sends its reply through the connection, at most once.
 */
#include "platform/host/io_request.h"

#include <algorithm>

#include "platform/host/connection.h"

namespace tvlx::host {

IoRequest::IoRequest(std::shared_ptr<Connection> connection, uint32_t id, uint32_t control_code,
                     std::vector<uint8_t> input, uint32_t output_length, unsigned requestor_uid)
    : connection_(std::move(connection)),
      id_(id),
      control_code_(control_code),
      input_length_(static_cast<uint32_t>(input.size())),
      output_length_(output_length),
      buffer_(std::move(input)),
      requestor_uid_(requestor_uid) {
  buffer_.resize(std::max<size_t>(input_length_, output_length_), 0);
}

bool IoRequest::complete(NtStatus status, uint32_t information) {
  // The atomic exchange lets one of two racing completions through.
  if (completed_.exchange(true)) return false;
  // A failed request returns no bytes. On success, information 100 with room for 64 sends 64.
  const uint32_t length = platform::nt_success(status) ? std::min(information, output_length_) : 0;
  connection_->remove_pending(id_);
  connection_->send_reply(id_, status, length, buffer_.data(), length);
  return true;
}

}  // namespace tvlx::host
