// The user's locale as Windows names it, from the C library's locale
// variables (LC_ALL, LC_MESSAGES, LANG): "en_US.UTF-8" gives the locale
// name "en-US" and the country "US". Nothing for the C or POSIX locale.
#pragma once

#include <optional>
#include <string>

namespace tvlx::platform {

std::optional<std::string> user_locale_name();
std::optional<std::string> user_country_code();

}  // namespace tvlx::platform
