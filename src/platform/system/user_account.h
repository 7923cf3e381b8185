// The signed-in user's account: GetUserNameW and the domain part that
// LookupAccountNameW reports for a local account (the computer's name).
#pragma once

#include <string>

namespace tvlx::platform {

// Empty when it cannot be found.
std::string current_user_name();
// The computer's name in upper case, at most 15 characters (NetBIOS), for a
// local account; empty when the account is unknown.
std::string account_domain(const std::string& user_name);

}  // namespace tvlx::platform
