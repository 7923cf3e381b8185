/*
 * Turns a 32-bit key into text and back. Protecting splits the key into four bytes, seals them
 * through the platform's data protection and writes the result as base64; unprotecting runs the
 * same steps in reverse and gives an empty optional as soon as one fails.
 */
#include "server_core/network_key_text.h"

#include <openssl/evp.h>

#include <vector>

#include "platform/data_protection.h"

namespace {

std::string to_base64(const std::vector<uint8_t>& bytes) {
  // EVP_EncodeBlock writes a terminating zero after the text, hence the extra byte: 10 input bytes
  // need 17, and the resize then keeps 16.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::optional<std::vector<uint8_t>> from_base64(const std::string& text) {
  // The key blob is tens of bytes; anything longer is not ours.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes. Sixteen characters ending in "==" report
  // 12 bytes, and this loop brings that down to the real 10.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  bytes.resize(size);
  return bytes;
}

}  // namespace

// The lowest byte goes first whatever the machine's byte order: 0x12345678 is stored as 78 56 34
// 12. Unprotecting must read the same order.
std::optional<std::string> tvlx_server_core_protect_key(uint32_t key) {
  const std::vector<uint8_t> bytes{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                   static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
  const auto sealed = tvlx::platform::protect_data(bytes);
  if (!sealed) return std::nullopt;
  return to_base64(*sealed);
}

std::optional<uint32_t> tvlx_server_core_unprotect_key(const std::string& text) {
  const auto sealed = from_base64(text);
  if (!sealed) return std::nullopt;
  const auto bytes = tvlx::platform::unprotect_data(*sealed);
  // Data that unseals but is not exactly four bytes long is refused, so the indexing below stays
  // in bounds.
  if (!bytes || bytes->size() != 4) return std::nullopt;
  // Each byte is widened before shifting, because a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<uint32_t>((*bytes)[0]) | static_cast<uint32_t>((*bytes)[1]) << 8 |
         static_cast<uint32_t>((*bytes)[2]) << 16 | static_cast<uint32_t>((*bytes)[3]) << 24;
}
