/*
 * Looks up accounts in the system's user database and derives a Windows-style domain from the host
 * name; every failure gives an empty string.
 */
#include "platform/system/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tvlx::platform {

std::string current_user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to suggest, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when no entry matches, so both are checked. The name
  // points into buffer and must be copied out before returning.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

std::string account_domain(const std::string& user_name) {
  if (user_name.empty()) return {};
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(user_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  name = name.substr(0, name.find('.'));
  // "build-machine-0042.lan" loses its suffix, then shrinks to 15 characters and ends as
  // "BUILD-MACHINE-0".
  if (name.size() > 15) name.resize(15);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace tvlx::platform
