/*
 * Numbers outgoing frames, lays each one out as a contiguous message of header, body and packet,
 * and picks the route from two connection states, USB first. No state is kept here: the counter
 * and the output buffer belong to the caller.
 */
#include "server_core/stream/frame_message.h"

#include <cstring>

namespace {
constexpr uint16_t kConnected = 5;  // a route's connected state
}  // namespace

uint32_t tvlx_frame_counter_next(std::atomic<uint32_t>& counter) {
  uint32_t current = counter.load();
  uint32_t next = 0;
  do {
    // 41 gives 42 and 0xFFFFFFFF gives 1. A failed exchange reloads `current`, so `next` is worked
    // out again and racing callers get different numbers.
    next = current == 0xFFFFFFFFu ? 1 : current + 1;
  } while (!counter.compare_exchange_weak(current, next));
  return next;
}

size_t tvlx_frame_message_build(uint8_t* out, size_t capacity, uint32_t seqnum, uint16_t codec_kind,
                                const uint8_t* packet, size_t packet_size) {
  const size_t total = sizeof(__TVLX_MESSAGE_HEADER) + sizeof(TVLX_FRAME_DATA) + packet_size;
  // The header's 32-bit length counts body plus packet; a packet that would overflow it is refused
  // before anything is written.
  if (out == nullptr || total > capacity || packet_size > 0xFFFFFFFFu - sizeof(TVLX_FRAME_DATA)) return 0;
  const __TVLX_MESSAGE_HEADER header{TVLX_PROTOCOL_VER, TVLX_MESSAGE_ID_FRAME_DATA, TVLX_MESSAGE_TYPE_DATA, seqnum,
                                     static_cast<uint32_t>(packet_size + sizeof(TVLX_FRAME_DATA)), 0};
  const TVLX_FRAME_DATA body{codec_kind, 1, static_cast<uint32_t>(packet_size)};
  std::memcpy(out, &header, sizeof(header));
  std::memcpy(out + sizeof(header), &body, sizeof(body));
  if (packet_size > 0) std::memcpy(out + sizeof(header) + sizeof(body), packet, packet_size);
  return total;
}

FrameRoute tvlx_frame_route(uint16_t usb_state, uint16_t wifi_state) {
  if (usb_state == kConnected) return FrameRoute::usb;
  if (wifi_state == kConnected) return FrameRoute::wifi;
  return FrameRoute::none;
}
