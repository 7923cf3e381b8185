/*
 * Looks a setting up in order and stops at the first hit: a non-empty environment variable,
 * withheld_secret for the same name, then the ini key; an empty variable counts as unset.
 */
#include "platform/files/deployment_setting.h"

#include <cstdlib>

#include "platform/files/module_path.h"
#include "platform/files/profile_string.h"
#include "platform/process/secret_environment.h"

namespace tvlx::platform {

std::string deployment_setting(const char* variable, const char* section, const char* key) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  if (auto secret = withheld_secret(variable)) return *secret;
  return profile_string(program_folder() + "/configuration.ini", section, key, 4096);
}

}  // namespace tvlx::platform
