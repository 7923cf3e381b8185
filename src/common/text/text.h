// Conversions between the text forms the product meets: UTF-8 inside,
// UTF-16 in records, files and on the wire, and wide (wchar_t) text in the
// log formats.
#pragma once

#include <string>
#include <string_view>

namespace tvlx::text {

// Strict: an invalid sequence (bad UTF-8, an unpaired surrogate) throws
// std::range_error.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// Lossy: an invalid sequence becomes U+FFFD. For logs and names shown to people.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);
std::string utf16_to_utf8_lossy(std::u16string_view utf16);
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);
std::u16string wide_to_utf16(std::wstring_view wide);
std::wstring utf16_to_wide(std::u16string_view utf16);

// Wide text for a log line's %s.
inline std::wstring wide(std::string_view utf8) { return utf8_to_wide(utf8); }
inline std::wstring wide(std::u16string_view utf16) { return utf16_to_wide(utf16); }

// ASCII letters in lower case, everything else kept: hardware ids and other
// names that Windows compares without regard to case.
std::string ascii_lower(std::string text);
std::wstring ascii_lower(std::wstring text);

// Text from a fixed-size UTF-16 field: stops at the first NUL or at the end.
std::u16string utf16_from_field(const char16_t* field, size_t max_chars);

}  // namespace tvlx::text
