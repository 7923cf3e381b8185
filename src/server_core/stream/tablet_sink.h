// The send stage towards one tablet: each frame message goes whole and
// synchronously on the data connection of its connected route, USB first.
#pragma once

#include <memory>

#include "server_core/connection/client_context.h"
#include "server_core/stream/frame_message.h"

class TabletFrameSink final : public FrameSink {
 public:
  explicit TabletFrameSink(std::weak_ptr<__TVLX_CLIENT_CONTEXT> context) : context_(std::move(context)) {}
  // The bytes sent, or -1 without a connected route or on a failed write
  // (which closes that route's sockets, so its reader sees the loss).
  int send(const uint8_t* message, size_t size) override;
  // What the route's data socket still holds (0 without a connected route).
  size_t backlog() override;

 private:
  std::weak_ptr<__TVLX_CLIENT_CONTEXT> context_;
};
