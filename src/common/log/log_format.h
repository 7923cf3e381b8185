// printf-style formatting with the rules of Windows' wide printf functions,
// which the product's log texts are written for:
//   %s %ls %ws   wide string (const wchar_t*)      %S %hs  narrow UTF-8 string
//   %c %lc %wc   wide character                     %C %hc  narrow character
//   %ld %lu %lx  32-bit (long is 32 bits there)     %I64d %lld  64-bit
//   %Id %zu      pointer-sized                      %p      pointer
// A null string prints "(null)"; %n writes nothing; an unknown conversion is
// copied as it stands.
#pragma once

#include <cstdarg>
#include <string>

namespace tvlx {

std::wstring log_vformat(const wchar_t* format, va_list args);
std::wstring log_format(const wchar_t* format, ...);

}  // namespace tvlx
