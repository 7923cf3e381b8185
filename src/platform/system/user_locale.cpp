/*
 * Splits the locale variable that takes effect into language and country, from which the two
 * public functions build their answers. Both parse the environment afresh on each call, so they
 * follow the same rules and are empty in the same cases.
 */
#include "platform/system/user_locale.h"

#include <cctype>
#include <cstdlib>

namespace tvlx::platform {
namespace {

// "ll_CC" of the first locale variable that is set, checked letter by letter.
std::optional<std::pair<std::string, std::string>> locale_parts() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. The first one with text decides alone: LC_ALL=C gives
    // nothing even when LANG is en_US.
    if (value == nullptr || *value == '\0') continue;
    const std::string text = value;
    const size_t end = text.find_first_of(".@");
    // Without a '.' or '@', end is npos and substr keeps the whole text.
    const std::string base = text.substr(0, end);
    const size_t bar = base.find('_');
    if (bar == std::string::npos) return std::nullopt;
    const std::string language = base.substr(0, bar);
    const std::string country = base.substr(bar + 1);
    const auto letters = [](const std::string& s, size_t min, size_t max) {
      if (s.size() < min || s.size() > max) return false;
      for (unsigned char c : s)
        if (!std::isalpha(c)) return false;
      return true;
    };
    // Letter case is kept as found. "de_DE@euro" passes as "de" and "DE"; "es_419" fails because
    // its region is digits.
    if (!letters(language, 2, 3) || !letters(country, 2, 2)) return std::nullopt;
    return std::make_pair(language, country);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> user_locale_name() {
  const auto parts = locale_parts();
  if (!parts) return std::nullopt;
  return parts->first + "-" + parts->second;
}

std::optional<std::string> user_country_code() {
  const auto parts = locale_parts();
  if (!parts) return std::nullopt;
  return parts->second;
}

}  // namespace tvlx::platform
