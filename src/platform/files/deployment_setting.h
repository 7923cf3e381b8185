// A deployment setting: an environment value when set, else a key of
// configuration.ini in the program's folder. Secrets (passwords, app
// secrets) are read this way and never written back or logged.
#pragma once

#include <string>

namespace tvlx::platform {

// The value of `variable`, else of `key` in `[section]`; empty when neither.
std::string deployment_setting(const char* variable, const char* section, const char* key);

}  // namespace tvlx::platform
