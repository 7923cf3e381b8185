// Secrets given as environment values (the SMTP password, the report
// app-secrets) stay out of every child's environment: a program takes them
// out of its own environment once at start, keeps them in memory for
// deployment_setting, and children are started with an environment
// without them (curl gets its secret on standard input, the dump server
// the crash reports' secret the same way).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tvlx::platform {

inline constexpr const char* kSecretVariables[] = {"TVLX_MAIL_PASSWORD", "TVLX_REPORT_APP_SECRET",
                                                   "TVLX_AGENT_REPORT_APP_SECRET"};

// Moves the secrets from the environment into memory. Call at the start of
// main, before any thread exists (the environment is not thread-safe).
void withhold_secrets();
// Keeps a secret that came another way (a pipe), as if withheld; same rule.
void keep_secret(const char* name, const std::string& value);
// A secret withheld by this program (also when asked from a library that
// carries its own copy of this code), or nothing.
std::optional<std::string> withheld_secret(const char* name);

// Our environment without the secrets, then `extra` ("NAME=value", each
// replacing ours of that name); the pointers live as long as `extra` and
// the environment.
std::vector<char*> child_environment(const std::vector<std::string>& extra = {});

}  // namespace tvlx::platform
