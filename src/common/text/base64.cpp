/*
 * Encoding packs three bytes into a 24-bit group and cuts it into four alphabet characters, while
 * decoding uses the reverse table built at compile time to gather six bits per character and
 * release a byte once eight are waiting.
 */
#include "common/text/base64.h"

#include <array>
#include <cstdint>

namespace tvlx::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  // -1 marks a byte outside the alphabet, since 0 is the value of 'A'.
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kValues = make_values();

}  // namespace

std::string encode(const char* data, size_t size, size_t line_chars) {
  std::string out;
  out.reserve((size + 2) / 3 * 4 + (line_chars ? (size / 3 * 4 / line_chars + 1) * 2 : 0));
  size_t column = 0;
  for (size_t i = 0; i < size; i += 3) {
    // A short last group is filled with zero bits and padded: "M" (0x4D) becomes group 0x4D0000
    // and gives "TQ==".
    const size_t n = size - i < 3 ? size - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += n > 2 ? kAlphabet[group & 0x3F] : '=';
    column += 4;
    if (line_chars != 0 && column >= line_chars) {
      out += "\r\n";
      column = 0;
    }
  }
  return out;
}

std::vector<char> decode(std::string_view text) {
  std::vector<char> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    // Bits already output may linger above bit_count; the 0xFF mask below cuts them off. Fewer
    // than eight bits left at the end are dropped, as with the last four of "TQ==".
    bits = ((bits << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return out;
}

}  // namespace tvlx::base64
