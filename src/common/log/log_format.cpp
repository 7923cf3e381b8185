/*
 * Formats wide log text by the rules of Windows' wide printf family, on top of the standard C
 * library. log_vformat walks the format, copies plain text, and for each '%' lets parse_conversion
 * fill a Conversion before it fetches the argument of the matching type. Numbers are handed to
 * snprintf, while strings and characters are cut and padded here. All helpers take the same
 * va_list by reference, so arguments must be fetched strictly in format order.
 */
#include "common/log/log_format.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/text/text.h"

namespace tvlx {
namespace {

// Chooses which type is fetched from the argument list; Pointer is handled as 64 bits.
enum class Size { Default, Char, Short, Int32, Int64, Pointer, LongDouble };

// -1 in width or precision means not given, which differs from 0: "%.0s" prints no text, "%s"
// prints it all.
struct Conversion {
  std::string flags;
  int width = -1;
  int precision = -1;
  Size size = Size::Default;
  bool wide_hint = false;    // l or w before s/c
  bool narrow_hint = false;  // h before s/c
};

// Reads flags, width, precision and length of one conversion; `p` points
// after the '%'. Returns the conversion character (0 at the end of text).
wchar_t parse_conversion(const wchar_t*& p, Conversion& conversion, va_list& args) {
  while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0') {
    conversion.flags += static_cast<char>(*p++);
  }
  // A width given as '*' takes its argument here, before the value's own. A negative one means
  // left-aligned, so -8 becomes the flag '-' and width 8.
  if (*p == L'*') {
    ++p;
    conversion.width = va_arg(args, int);
    if (conversion.width < 0) {
      conversion.flags += '-';
      conversion.width = -conversion.width;
    }
  } else {
    while (*p >= L'0' && *p <= L'9') conversion.width = std::max(conversion.width, 0) * 10 + (*p++ - L'0');
  }
  if (*p == L'.') {
    ++p;
    // A dot without digits means precision 0. A negative precision from '*' stays negative and is
    // later treated as not given, as in C.
    conversion.precision = 0;
    if (*p == L'*') {
      ++p;
      conversion.precision = va_arg(args, int);
    } else {
      while (*p >= L'0' && *p <= L'9') conversion.precision = conversion.precision * 10 + (*p++ - L'0');
    }
  }
  for (;;) {
    // The longer prefixes are tested before their shorter forms. Otherwise "%I64d" would match the
    // plain I, and the '6' would be taken for the conversion character.
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
      conversion.size = Size::Int64, p += 3;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
      conversion.size = Size::Int32, p += 3;
    } else if (*p == L'I' || *p == L'z' || *p == L'j' || *p == L't') {
      conversion.size = Size::Pointer, ++p;
    } else if (p[0] == L'l' && p[1] == L'l') {
      conversion.size = Size::Int64, p += 2;
    } else if (*p == L'l') {
      // A single l stands for Windows' 32-bit long, so a 64-bit value needs ll or I64 in the
      // format. The same letter makes a string or character wide, hence both fields are set.
      conversion.size = Size::Int32, conversion.wide_hint = true, ++p;
    } else if (*p == L'w') {
      conversion.wide_hint = true, ++p;
    } else if (p[0] == L'h' && p[1] == L'h') {
      conversion.size = Size::Char, conversion.narrow_hint = true, p += 2;
    } else if (*p == L'h') {
      conversion.size = Size::Short, conversion.narrow_hint = true, ++p;
    } else if (*p == L'L') {
      conversion.size = Size::LongDouble, ++p;
    } else {
      break;
    }
  }
  return *p;
}

// Fills with spaces only and looks at no flag but '-'. Text wider than the width is kept whole.
void pad(std::wstring& out, std::wstring_view body, const Conversion& conversion) {
  const size_t width = conversion.width > 0 ? static_cast<size_t>(conversion.width) : 0;
  const bool left = conversion.flags.find('-') != std::string::npos;
  if (!left && body.size() < width) out.append(width - body.size(), L' ');
  out += body;
  if (left && body.size() < width) out.append(width - body.size(), L' ');
}

// The cut comes before the padding: "%5.2s" with "abc" gives "ab" and then three leading spaces.
void put_string(std::wstring& out, std::wstring text, const Conversion& conversion) {
  if (conversion.precision >= 0 && text.size() > static_cast<size_t>(conversion.precision)) {
    text.resize(static_cast<size_t>(conversion.precision));
  }
  pad(out, text, conversion);
}

// Numbers go through the C library with a rebuilt narrow conversion;
// their text is plain ASCII.
template <typename T>
void put_number(std::wstring& out, const Conversion& conversion, const char* length, char conv, T value) {
  // For "%08I64x" this builds "%08llx": the Windows length prefix is replaced by the one passed
  // in, which must match the type of value.
  std::string fmt = "%" + conversion.flags;
  if (conversion.width >= 0) fmt += std::to_string(conversion.width);
  if (conversion.precision >= 0) fmt += "." + std::to_string(conversion.precision);
  fmt += length;
  fmt += conv;
  char small[64];
  int n = std::snprintf(small, sizeof(small), fmt.c_str(), value);
  if (n < 0) return;
  // n does not count the terminator, so up to 63 characters fit in the small buffer.
  if (static_cast<size_t>(n) < sizeof(small)) {
    out.append(small, small + n);
    return;
  }
  // A longer result, such as one with a width of 100, is formatted again into a buffer of exactly
  // n + 1, and the terminator is left out of the output.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt.c_str(), value);
  out.append(big.begin(), big.begin() + n);
}

void put_integer(std::wstring& out, const Conversion& conversion, wchar_t conv, va_list& args) {
  const char c = static_cast<char>(conv);
  const bool is_signed = conv == L'd' || conv == L'i';
  switch (conversion.size) {
    case Size::Int64:
    case Size::Pointer:
      if (is_signed) {
        put_number(out, conversion, "ll", c, static_cast<long long>(va_arg(args, int64_t)));
      } else {
        put_number(out, conversion, "ll", c, static_cast<unsigned long long>(va_arg(args, uint64_t)));
      }
      return;
    // char and short arguments arrive promoted to int, so int is what must be fetched; the hh or h
    // lets snprintf narrow the value.
    case Size::Char:
      put_number(out, conversion, "hh", c, va_arg(args, int));
      return;
    case Size::Short:
      put_number(out, conversion, "h", c, va_arg(args, int));
      return;
    default:  // int and Windows' 32-bit long
      if (is_signed) {
        put_number(out, conversion, "", c, va_arg(args, int));
      } else {
        put_number(out, conversion, "", c, va_arg(args, unsigned int));
      }
      return;
  }
}

}  // namespace

// A null format gives an empty string. The result has no length limit of its own.
std::wstring log_vformat(const wchar_t* format, va_list args_in) {
  std::wstring out;
  if (format == nullptr) return out;
  va_list args;
  // Works on a copy, so the caller's list is not advanced; the copy needs its own va_end, which is
  // why the loop is left by break and not by return.
  va_copy(args, args_in);
  const wchar_t* p = format;
  while (*p != L'\0') {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    const wchar_t* start = p++;
    if (*p == L'%') {
      out += L'%';
      ++p;
      continue;
    }
    Conversion conversion;
    const wchar_t conv = parse_conversion(p, conversion, args);
    // The format ended inside a conversion: the rest is copied as it stands, so "50%" prints
    // "50%". p stays on the terminator.
    if (conv == L'\0') {
      out.append(start, p);
      break;
    }
    ++p;
    switch (conv) {
      case L'd':
      case L'i':
      case L'u':
      case L'x':
      case L'X':
      case L'o':
        put_integer(out, conversion, conv, args);
        break;
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
      case L'a':
      case L'A':
        // long double and double are passed differently, so fetching the wrong one would also
        // spoil the arguments that follow.
        if (conversion.size == Size::LongDouble) {
          put_number(out, conversion, "L", static_cast<char>(conv), va_arg(args, long double));
        } else {
          put_number(out, conversion, "", static_cast<char>(conv), va_arg(args, double));
        }
        break;
      case L'p':
        put_number(out, conversion, "", 'p', va_arg(args, void*));
        break;
      case L's':
      case L'S': {
        // In a wide function %s is wide and %S narrow; h and l/w force a side.
        const bool wide = conversion.narrow_hint ? false : (conversion.wide_hint || conv == L's');
        if (wide) {
          const wchar_t* s = va_arg(args, const wchar_t*);
          put_string(out, s ? std::wstring(s) : std::wstring(L"(null)"), conversion);
        } else {
          const char* s = va_arg(args, const char*);
          // Narrow text is decoded as UTF-8 first, so precision and width count wide characters,
          // not bytes.
          put_string(out, s ? text::utf8_to_wide(s) : std::wstring(L"(null)"), conversion);
        }
        break;
      }
      case L'c':
      case L'C': {
        const bool wide = conversion.narrow_hint ? false : (conversion.wide_hint || conv == L'c');
        const int c = va_arg(args, int);
        // A narrow character may arrive negative: byte 0xE9 as a signed char is -23, and the cast
        // brings it back to 0xE9 instead of a huge wide value.
        const wchar_t ch = wide ? static_cast<wchar_t>(c)
                                : static_cast<wchar_t>(static_cast<unsigned char>(c));
        put_string(out, std::wstring(1, ch), conversion);
        break;
      }
      // The pointer is still fetched, so that the next conversion gets its own argument; nothing
      // is printed.
      case L'n':
        (void)va_arg(args, void*);  // never written through
        break;
      default:
        // An unknown conversion is printed as written, from its '%' on, and fetches no value, as
        // its type is not known.
        out.append(start, p);
        break;
    }
  }
  va_end(args);
  return out;
}

std::wstring log_format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = log_vformat(format, args);
  va_end(args);
  return out;
}

}  // namespace tvlx
