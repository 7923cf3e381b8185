// The stored form of the network key: its four bytes (little-endian) sealed
// for the current user and written as base64 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

std::optional<std::string> tvlx_server_core_protect_key(uint32_t key);
std::optional<uint32_t> tvlx_server_core_unprotect_key(const std::string& text);
