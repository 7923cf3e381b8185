/*
 * Reads the system's version and turns it into a go or no-go code for the agent's start.
 */
#include "agent/ui/windows_version.h"

#include "common/log/logger.h"
#include "platform/system/system_facts.h"

bool GetWindowsVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  std::optional<tvlx::platform::OsVersion> v = tvlx::platform::os_version();
  if (!v) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"RegOpenKeyEx Failed : 0x%x", 2u);
    // The three outputs are left untouched on failure.
    return false;
  }
  *major = v->major;
  *minor = v->minor;
  *build = v->build;
  return true;
}

int CheckAllowedWindowsVersion() {
  uint32_t major = 0, minor = 0, build = 0;
  bool known = GetWindowsVersion(&major, &minor, &build);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"OS VersionInfo -> Major : %d, Minor : %d, Build : %d", major, minor,
           build);
  // Version 10 with build 22631 passes; 10 with build 19045 gets 27.
  if (known && (major > 10 || build >= 22000)) return 0;
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"The OS version must be Windows11 or later.");
  return 27;
}
