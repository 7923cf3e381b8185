/*
 * Walks the descriptor's items in order and adds up the bits of the Input items that belong to the
 * first report, tracking the current size, count and pushed copies; a truncated item gives 0.
 */
#include "platform/host/hid_report_size.h"

namespace tvlx::host {

size_t hid_input_report_length(const std::vector<uint8_t>& d) {
  struct Globals {
    uint32_t size = 0;
    uint32_t count = 0;
  };
  Globals globals;
  std::vector<Globals> stack;
  uint64_t bits = 0;
  uint32_t first_id = 0;
  uint32_t current_id = 0;
  for (size_t i = 0; i < d.size();) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) return 0;  // long items are not used by these devices
    const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + length > d.size()) return 0;
    uint32_t value = 0;
    for (size_t k = 0; k < length; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    switch (prefix & 0xFC) {
      case 0x74: globals.size = value; break;    // Report Size
      case 0x94: globals.count = value; break;   // Report Count
      case 0x84:                                 // Report ID
        current_id = value;
        if (first_id == 0) first_id = value;
        break;
      case 0xA4:  // Push
        if (stack.size() >= 16) return 0;
        stack.push_back(globals);
        break;
      case 0xB4:  // Pop
        if (stack.empty()) return 0;
        globals = stack.back();
        stack.pop_back();
        break;
      case 0x80:  // Input
        if (current_id == first_id) bits += uint64_t{globals.size} * globals.count;
        break;
      default: break;
    }
    i += 1 + length;
    // Checked after each item: the sum before an addition is at most 32768, so adding a product of
    // two 32-bit values cannot wrap 64 bits.
    if (bits > 8 * 4096) return 0;
  }
  if (bits == 0) return 0;
  // Rounds up to whole bytes: 20 bits give 3, or 4 with the report ID byte.
  return static_cast<size_t>((bits + 7) / 8) + (first_id != 0 ? 1 : 0);
}

}  // namespace tvlx::host
