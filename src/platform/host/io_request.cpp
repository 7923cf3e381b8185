#include "platform/host/io_request.h"

#include <algorithm>

#include "platform/host/connection.h"

namespace tvlx::host {

IoRequest::IoRequest(std::shared_ptr<Connection> connection, uint32_t id, uint32_t control_code,
                     std::vector<uint8_t> input, uint32_t output_length, unsigned requestor_uid)
    : connection_(std::move(connection)),
      id_(id),
      control_code_(control_code),
      input_(std::move(input)),
      output_(output_length, 0),
      requestor_uid_(requestor_uid) {}

bool IoRequest::complete(NtStatus status, uint32_t information) {
  if (completed_.exchange(true)) return false;
  if (answered_.exchange(true)) return true;  // the caller gave it up already
  const uint32_t length =
      platform::nt_success(status) ? std::min<uint32_t>(information, static_cast<uint32_t>(output_.size())) : 0;
  connection_->remove_pending(id_);
  connection_->send_reply(id_, status, length, output_.data(), length);
  return true;
}

void IoRequest::cancel(bool send_reply) {
  if (answered_.exchange(true)) return;
  connection_->remove_pending(id_);
  if (send_reply) connection_->send_reply(id_, platform::STATUS_CANCELLED, 0, nullptr, 0);
}

}  // namespace tvlx::host
