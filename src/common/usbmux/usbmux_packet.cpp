/*
 * Decoding checks a buffer in stages and hands out a view into it, while encoding builds a fresh
 * buffer with the header in front.
 */
#include "common/usbmux/usbmux_packet.h"

#include <cstring>

TVLX_USBMUX_HEADER tvlx_usbmux_read_header(const uint8_t* data) {
  TVLX_USBMUX_HEADER header;
  // Copying puts no alignment demand on data, but 16 bytes must be readable there.
  std::memcpy(&header, data, sizeof(header));
  return header;
}

bool tvlx_usbmux_header_acceptable(const TVLX_USBMUX_HEADER& header) {
  return header.length >= TVLX_USBMUX_MIN_LENGTH && header.length <= TVLX_USBMUX_MAX_LENGTH;
}

TvlxUsbmuxDecode tvlx_usbmux_decode(const uint8_t* data, size_t size, TvlxUsbmuxPacket& out) {
  if (size < sizeof(TVLX_USBMUX_HEADER)) return TvlxUsbmuxDecode::need_more;
  const TVLX_USBMUX_HEADER header = tvlx_usbmux_read_header(data);
  // The length is judged before waiting for the payload, so a bad header is not answered with
  // need_more. It also keeps the subtraction below from wrapping, as length is at least 16.
  if (!tvlx_usbmux_header_acceptable(header)) return TvlxUsbmuxDecode::malformed;
  if (size < header.length) return TvlxUsbmuxDecode::need_more;
  out.header = header;
  // Nothing is copied: the payload lives as long as the caller's buffer.
  out.payload = data + sizeof(header);
  out.payload_size = header.length - sizeof(header);
  out.consumed = header.length;
  return TvlxUsbmuxDecode::complete;
}

std::vector<uint8_t> tvlx_usbmux_encode(uint32_t message_type, uint32_t tag, const void* payload,
                                        size_t payload_size) {
  // Subtracting from the limit, here 65536 - 16 = 65520, avoids the overflow that adding to a huge
  // payload_size could cause.
  if (payload_size > TVLX_USBMUX_MAX_LENGTH - sizeof(TVLX_USBMUX_HEADER)) return {};
  const TVLX_USBMUX_HEADER header{static_cast<uint32_t>(sizeof(TVLX_USBMUX_HEADER) + payload_size),
                                  TVLX_USBMUX_VERSION, message_type, tag};
  std::vector<uint8_t> bytes(header.length);
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (payload_size != 0) std::memcpy(bytes.data() + sizeof(header), payload, payload_size);
  return bytes;
}
