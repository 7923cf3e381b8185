// Reads arbitrary bytes as a stream of usbmux packets, parses each payload
// as the core does (events and results), and writes each packet again.
// Plist errors and wrongly typed values are fine; any other exception,
// crash, sanitizer report or a packet that does not come back is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/usbmux/usbmux_packet.h"
#include "common/usbmux/usbmux_plist.h"

namespace {

void read_event(const TvlxUsbmuxPacket& p) {
  Plist::dictionary_type dict;
  std::string error;
  if (!tvlx_usbmux_parse(p.payload, p.payload_size, dict, error)) return;
  try {
    std::string text;
    int64_t number = 0;
    uint32_t value = 0;
    tvlx_usbmux_find_string(dict, "MessageType", text);
    tvlx_usbmux_find_integer(dict, "Number", number);
    tvlx_usbmux_find_u32(dict, "DeviceID", value);
    if (const auto* props = tvlx_usbmux_find_dictionary(dict, "Properties")) {
      tvlx_usbmux_find_u32(*props, "ProductID", value);
      tvlx_usbmux_find_u32(*props, "LocationID", value);
      tvlx_usbmux_find_string(*props, "SerialNumber", text);
    }
  } catch (const boost::bad_any_cast&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  for (;;) {
    TvlxUsbmuxPacket p;
    if (tvlx_usbmux_decode(data + offset, size - offset, p) != TvlxUsbmuxDecode::complete) break;
    if (p.consumed < TVLX_USBMUX_MIN_LENGTH || p.consumed > TVLX_USBMUX_MAX_LENGTH) std::abort();
    read_event(p);
    const auto again = tvlx_usbmux_encode(p.header.message_type, p.header.tag, p.payload, p.payload_size);
    // The version field is always written as 1; the rest comes back.
    if (again.size() != p.consumed || std::memcmp(again.data(), data + offset, 4) != 0 ||
        std::memcmp(again.data() + 8, data + offset + 8, p.consumed - 8) != 0)
      std::abort();
    offset += p.consumed;
  }
  return 0;
}
