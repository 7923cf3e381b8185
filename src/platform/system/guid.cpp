/*
 * Converts a Guid to and from its braced text and creates random ones. Parsing accepts either
 * letter case while printing uses capitals, so a round trip can change the text but not the value.
 */
#include "platform/system/guid.h"

#include <sys/random.h>

#include <cstdio>

namespace tvlx::platform {

std::string guid_to_string(const Guid& g) {
  // The text takes 38 characters and its terminating null.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::optional<Guid> guid_from_string(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string hex;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    // Positions count the opening brace: eight digits fill 1 to 8, so the first dash is at 9.
    const bool dash_place = (i == 9 || i == 14 || i == 19 || i == 24);
    if (dash_place) {
      if (c != '-') return std::nullopt;
      continue;
    }
    const bool is_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!is_hex) return std::nullopt;
    hex += c;
  }
  // The loop leaves exactly 32 hex digits (36 inner characters less 4 dashes), so stoul always has
  // valid input.
  auto value = [&](size_t at, size_t digits) {
    return static_cast<uint32_t>(std::stoul(hex.substr(at, digits), nullptr, 16));
  };
  Guid g{};
  g.data1 = value(0, 8);
  g.data2 = static_cast<uint16_t>(value(8, 4));
  g.data3 = static_cast<uint16_t>(value(12, 4));
  for (size_t i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(value(16 + 2 * i, 2));
  return g;
}

Guid guid_create() {
  Guid g{};
  auto* bytes = reinterpret_cast<unsigned char*>(&g);
  size_t got = 0;
  // A short read continues where it stopped, and the cap bounds repeated failures.
  for (int tries = 0; got < sizeof g && tries < 100; ++tries) {
    const ssize_t n = getrandom(bytes + got, sizeof g - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Sets the version to 4, random: 0xABCD becomes 0x4BCD.
  g.data3 = static_cast<uint16_t>((g.data3 & 0x0FFF) | 0x4000);
  // Sets the standard variant in the top two bits: 0xFF becomes 0xBF.
  g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);
  return g;
}

}  // namespace tvlx::platform
