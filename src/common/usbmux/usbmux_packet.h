// Framing of the usbmux protocol: a 16-byte header (length, version, message
// type, tag, all little-endian u32) and a payload of length - 16 bytes.
// Pure: bytes in, a packet or a verdict out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct TVLX_USBMUX_HEADER {
  uint32_t length;  // header and payload
  uint32_t version;
  uint32_t message_type;
  uint32_t tag;
};
#pragma pack(pop)
static_assert(sizeof(TVLX_USBMUX_HEADER) == 16);

enum : uint32_t {
  TVLX_USBMUX_VERSION = 1,
  TVLX_USBMUX_TYPE_RESULT = 1,  // how a parsed reply is reported to its caller
  TVLX_USBMUX_TYPE_PLIST = 8,   // XML property-list payload
};

// Bounds of a packet's length field; anything outside is malformed.
constexpr uint32_t TVLX_USBMUX_MIN_LENGTH = 16;
constexpr uint32_t TVLX_USBMUX_MAX_LENGTH = 64 * 1024;

enum class TvlxUsbmuxDecode { complete, need_more, malformed };

struct TvlxUsbmuxPacket {
  TVLX_USBMUX_HEADER header;
  const uint8_t* payload;  // into the decoded bytes
  size_t payload_size;
  size_t consumed;
};

TVLX_USBMUX_HEADER tvlx_usbmux_read_header(const uint8_t* data);
bool tvlx_usbmux_header_acceptable(const TVLX_USBMUX_HEADER& header);
TvlxUsbmuxDecode tvlx_usbmux_decode(const uint8_t* data, size_t size, TvlxUsbmuxPacket& out);

// A whole packet of version 1. An empty result when the payload would not fit.
std::vector<uint8_t> tvlx_usbmux_encode(uint32_t message_type, uint32_t tag, const void* payload,
                                        size_t payload_size);

// The daemon reads PortNumber as a network-order 16-bit value.
constexpr uint16_t tvlx_usbmux_port_to_wire(uint16_t port) {
  return static_cast<uint16_t>((port >> 8) | (port << 8));
}
constexpr uint16_t tvlx_usbmux_port_from_wire(uint16_t wire) { return tvlx_usbmux_port_to_wire(wire); }
static_assert(tvlx_usbmux_port_to_wire(53112) == 30927);
