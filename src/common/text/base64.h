// Base64 in the standard alphabet (RFC 4648) with '=' padding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tvlx::base64 {

// With line_chars > 0, a CR LF follows every full line of that many
// characters (a multiple of 4), the last full line included.
std::string encode(const char* data, size_t size, size_t line_chars = 0);

// Lenient: characters outside the alphabet (line breaks, spaces) are skipped
// and the first '=' ends the data.
std::vector<char> decode(std::string_view text);

}  // namespace tvlx::base64
