// The user and computer names that make the logon trigger's user id.
#pragma once

#include <string>

class SystemInfoUtil {
 public:
  // Empty on failure (logged).
  static std::string getCurrentUserName();
  // The account's domain part: the computer name for a local account.
  static std::string getComputerName(const std::string& account_name);
};
