/*
 * Looks up one key in INI-shaped text by scanning the file afresh on each call; nothing is kept
 * between calls. The public function starts from the fallback, lets the scanner replace it when
 * the file was read and the key found, then applies the length limit to whichever value it holds.
 * The scanner works on views into the loaded text and copies only the value it returns.
 */
#include "platform/files/profile_string.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "platform/files/file_io.h"

namespace tvlx::platform {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<std::string> find_value(std::string_view text, const std::string& section, const std::string& key) {
  // A UTF-8 byte order mark would otherwise hide a '[' at the start of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool in_section = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The last line may lack a newline. Then end is npos, and end + 1 would wrap to 0, so the loop
    // would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A header without ']' leaves the current section and enters none. A section that appears
      // twice is searched in both places.
      in_section = close != std::string_view::npos && same_ignoring_case(trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || !same_ignoring_case(trim(line.substr(0, eq)), key)) continue;
    std::string_view value = trim(line.substr(eq + 1));
    // A lone quote is both front and back, so the size check leaves it alone. Blanks inside the
    // quotes stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::string profile_string(const std::string& path, const std::string& section, const std::string& key,
                           size_t max_chars, const std::string& fallback) {
  if (max_chars == 0) return {};
  std::string value = fallback;
  if (const auto text = read_file(path, kProfileMaxFileBytes))
    if (auto found = find_value(*text, section, key)) value = std::move(*found);
  // Cut by characters, never inside a UTF-8 sequence.
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    // With max_chars 4 and "abcdef", the character at i = 3 finds chars at 3, and "abc" remains.
    if (chars++ == max_chars - 1) {
      value.resize(i);
      break;
    }
  }
  return value;
}

}  // namespace tvlx::platform
