// The send stage: frame data messages (id 102, the tablet protocol's
// TVLX_FRAME_DATA body) and the route a frame goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/messages/message.h"
#include "common/tablet_protocol/tablet_ids.h"
#include "common/tablet_protocol/tablet_records.h"

// The next frame number: the first is 1, and 0 is skipped after 0xFFFFFFFF.
uint32_t tvlx_frame_counter_next(std::atomic<uint32_t>& counter);

// Writes the whole message (header, body, packet) into `out`; its size, or
// 0 when it would not fit `capacity`.
size_t tvlx_frame_message_build(uint8_t* out, size_t capacity, uint32_t seqnum, uint16_t codec_kind,
                                const uint8_t* packet, size_t packet_size);

enum class FrameRoute { none, usb, wifi };

// USB when its route is connected, else Wi-Fi when that one is.
FrameRoute tvlx_frame_route(uint16_t usb_state, uint16_t wifi_state);

// Where the send stage delivers a whole frame message; 0 or negative.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual int send(const uint8_t* message, size_t size) = 0;
  // Bytes of earlier messages that have not left for the tablet yet.
  virtual size_t backlog() { return 0; }
};
