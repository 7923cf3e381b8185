// Data protection for the current user, in place of CryptProtectData and
// CryptUnprotectData: AES-256-GCM under a per-user key kept in a 0600 file
// in a 0700 folder of the user's configuration folder (created on first use).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tvlx::platform {

// The sealed form of `data` (version byte, nonce, ciphertext, tag); nothing
// when the key cannot be had or sealing fails.
std::optional<std::vector<uint8_t>> protect_data(const std::vector<uint8_t>& data);

// The original bytes; nothing when the blob was not sealed with this user's
// key, was altered, or the key is missing.
std::optional<std::vector<uint8_t>> unprotect_data(const std::vector<uint8_t>& blob);

}  // namespace tvlx::platform
