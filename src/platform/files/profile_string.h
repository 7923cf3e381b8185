// Reading one key of an INI-shaped file (INF files, desktop entries), in
// place of GetPrivateProfileString: sections and keys ignore case, the first
// match wins, blanks around the value and one pair of enclosing double
// quotes are dropped, lines starting with ';' or '#' are comments.
#pragma once

#include <cstddef>
#include <string>

namespace tvlx::platform {

// Largest file read; a bigger one reads as missing.
constexpr size_t kProfileMaxFileBytes = 1u << 20;

// The value, cut to `max_chars` - 1 characters as the Windows call cuts it
// to its buffer; `fallback` when the file, the section or the key is missing.
std::string profile_string(const std::string& path, const std::string& section, const std::string& key,
                           size_t max_chars, const std::string& fallback = {});

}  // namespace tvlx::platform
