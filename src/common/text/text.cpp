/*
 * Conversions run one code point at a time: convert() pulls a char32_t from next_utf8 or
 * next_utf16 and hands it to put_utf8, put_utf16 or put_wide. Both decoders move the index forward
 * even when they fail, and the loop relies on that to end on bad input. The strict flag decides
 * whether a failure throws or becomes U+FFFD. Wide input skips the decoders, because a wchar_t is
 * taken as a whole code point and checked by valid_or_replacement.
 */
#include "common/text/text.h"

#include <cstring>
#include <stdexcept>

namespace tvlx::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes one code point from UTF-8; returns false on an invalid sequence
// (overlong, surrogate, beyond U+10FFFF, truncated) and skips one byte.
bool next_utf8(std::string_view s, size_t& i, char32_t& out) {
  // The caller must ensure i < s.size(); convert() does so in its loop condition.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length, so an overlong form can be told
    // apart: C0 80 decodes to 0, below 0x80, and is refused.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte without a lead, or a byte from F8 up.
    ++i;
    return false;
  }
  if (i + len > s.size()) {
    ++i;
    return false;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Stepping over the lead byte alone lets the byte that broke the sequence be decoded afresh:
      // E2 41 gives one failure, then 'A'.
      ++i;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || is_surrogate(cp)) {
    ++i;
    return false;
  }
  out = cp;
  i += len;
  return true;
}

bool next_utf16(std::u16string_view s, size_t& i, char32_t& out) {
  const char32_t c = s[i++];
  if (!is_surrogate(c)) {
    out = c;
    return true;
  }
  // c is known to be a surrogate here, so the upper bound picks the high half. An unpaired half
  // fails with one unit consumed, and the unit after it is read on its own.
  if (c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    // D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    out = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return true;
  }
  return false;
}

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void put_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // The reverse split: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits
    // 0x200 give DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

void put_wide(std::wstring& out, char32_t c) { out += static_cast<wchar_t>(c); }

char32_t valid_or_replacement(char32_t c) {
  return (c > 0x10FFFF || is_surrogate(c)) ? kReplacement : c;
}

template <typename Out, typename In, typename Next, typename Put>
Out convert(In in, bool strict, Next next, Put put) {
  Out out;
  // A first guess in input units; the output may still grow, as one UTF-16 unit can take three
  // UTF-8 bytes.
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char32_t c;
    if (!next(in, i, c)) {
      if (strict) throw std::range_error("invalid text encoding");
      c = kReplacement;
    }
    put(out, c);
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  return convert<std::u16string>(utf8, true, next_utf8, put_utf16);
}
std::string utf16_to_utf8(std::u16string_view utf16) {
  return convert<std::string>(utf16, true, next_utf16, put_utf8);
}
std::u16string utf8_to_utf16_lossy(std::string_view utf8) {
  return convert<std::u16string>(utf8, false, next_utf8, put_utf16);
}
std::string utf16_to_utf8_lossy(std::u16string_view utf16) {
  return convert<std::string>(utf16, false, next_utf16, put_utf8);
}

std::wstring utf8_to_wide(std::string_view utf8) {
  return convert<std::wstring>(utf8, false, next_utf8, put_wide);
}

std::string wide_to_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  // A surrogate value in wide text is replaced, not paired with its neighbour. A negative wchar_t
  // turns into a huge char32_t and is replaced too.
  for (wchar_t w : wide) put_utf8(out, valid_or_replacement(static_cast<char32_t>(w)));
  return out;
}

std::u16string wide_to_utf16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) put_utf16(out, valid_or_replacement(static_cast<char32_t>(w)));
  return out;
}

std::wstring utf16_to_wide(std::u16string_view utf16) {
  return convert<std::wstring>(utf16, false, next_utf16, put_wide);
}

std::u16string utf16_from_field(const char16_t* field, size_t max_chars) {
  // Fields of packed records may sit at odd addresses: read unit by unit.
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  std::u16string text;
  // max_chars counts UTF-16 units, not bytes, and a field filled to the end needs no NUL.
  for (size_t i = 0; i < max_chars; ++i) {
    char16_t c;
    std::memcpy(&c, bytes + i * sizeof(char16_t), sizeof(c));
    if (c == u'\0') break;
    text.push_back(c);
  }
  return text;
}

std::string ascii_lower(std::string text) {
  for (auto& c : text) {
    // Plain range tests keep the locale out of it and leave the bytes of multi-byte UTF-8
    // characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::wstring ascii_lower(std::wstring text) {
  for (auto& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

}  // namespace tvlx::text
