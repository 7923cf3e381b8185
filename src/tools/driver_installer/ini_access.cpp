/*
 * Forwards each key lookup, with the stored path, to the platform's profile-string reader.
 */
#include "tools/driver_installer/ini_access.h"

#include "platform/files/profile_string.h"

std::string CIniAccess::ReadString(const std::string& section, const std::string& key, size_t max_chars) const {
  return tvlx::platform::profile_string(path_, section, key, max_chars);
}
