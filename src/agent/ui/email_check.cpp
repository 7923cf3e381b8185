#include "agent/ui/email_check.h"

#include <regex>

namespace {
constexpr size_t kMaxAddress = 254;  // RFC 5321 path limit
}

bool IsValidEmail(const std::u16string& address) {
  if (address.empty() || address.size() > kMaxAddress) return false;
  // Each UTF-16 unit narrowed to its low 8 bits, as the check always has.
  std::string narrow;
  narrow.reserve(address.size());
  for (char16_t c : address) narrow.push_back(static_cast<char>(c & 0xFF));
  static const std::regex pattern("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}", std::regex::ECMAScript);
  return std::regex_match(narrow, pattern);
}
