/*
 * Turns a 32-bit key into sealed base64 text and back, answering nothing when sealing, unsealing
 * or the length check fails.
 */
#include "server_core/settings/network_key_text.h"

#include <vector>

#include "common/text/base64.h"
#include "platform/security/data_protection.h"

namespace {
// The sealed key is a few dozen bytes; longer text is not ours.
constexpr size_t kMaxText = 4096;
}  // namespace

std::optional<std::string> tvlx_server_core_protect_key(uint32_t key) {
  // Lowest byte first, by shifts, so the machine's own byte order does not matter: 0x01020304 is
  // sealed as 04 03 02 01.
  const std::vector<uint8_t> bytes{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                   static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
  const auto sealed = tvlx::platform::protect_data(bytes);
  if (!sealed) return std::nullopt;
  return tvlx::base64::encode(reinterpret_cast<const char*>(sealed->data()), sealed->size());
}

std::optional<uint32_t> tvlx_server_core_unprotect_key(const std::string& text) {
  if (text.empty() || text.size() > kMaxText) return std::nullopt;
  const std::vector<char> decoded = tvlx::base64::decode(text);
  const auto bytes = tvlx::platform::unprotect_data(std::vector<uint8_t>(decoded.begin(), decoded.end()));
  if (!bytes || bytes->size() != 4) return std::nullopt;
  // Each byte is widened before its shift; left as uint8_t it would promote to int, and a top byte
  // of 0x80 or more would reach the sign bit.
  return static_cast<uint32_t>((*bytes)[0]) | static_cast<uint32_t>((*bytes)[1]) << 8 |
         static_cast<uint32_t>((*bytes)[2]) << 16 | static_cast<uint32_t>((*bytes)[3]) << 24;
}
