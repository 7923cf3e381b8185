/*
 * Asks the platform layer for the user name and the account's domain, and logs an error when
 * either is empty. The empty string is still returned, so callers have to test for it. Both
 * methods log under the name of the scheduling function.
 */
#include "agent/services/system_info_util.h"

#include "common/log/logger.h"
#include "platform/system/user_account.h"

std::string SystemInfoUtil::getCurrentUserName() {
  std::string name = tvlx::platform::current_user_name();
  if (name.empty()) {
    TVLX_LOG_AS("TaskScheduleUtil::scheduleAutoStart", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"Failed to get user name, lastError: 0x%08x", 0x534u);
  }
  return name;
}

std::string SystemInfoUtil::getComputerName(const std::string& account_name) {
  std::string domain = tvlx::platform::account_domain(account_name);
  if (domain.empty()) {
    TVLX_LOG_AS("TaskScheduleUtil::scheduleAutoStart", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"Failed to get computer name, lastError: 0x%08x", 0x534u);
  }
  return domain;
}
