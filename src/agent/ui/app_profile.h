// The agent's application profile: small integer values under the empty
// section ("selected_language", "auto_start"), kept in one file of the
// user's local application data.
#pragma once

#include <string>

namespace tvlx::agent {

// The value, or `fallback` when it is missing or not a number.
int GetProfileInt(const std::string& key, int fallback);
bool WriteProfileInt(const std::string& key, int value);

}  // namespace tvlx::agent
