/*
 * Gathers the settings of one upload through deployment_setting and fills in defaults, with the
 * sender deciding which application secret is read.
 */
#include "common/crash/report_settings.h"

#include <cstdlib>

#include "platform/files/deployment_setting.h"

namespace tvlx::crash {

ReportSettings report_settings(ReportSender sender) {
  using tvlx::platform::deployment_setting;
  ReportSettings s;
  s.base_url = deployment_setting("TVLX_REPORT_BASE_URL", "report", "base_url");
  s.app_secret = sender == ReportSender::Crash
                     ? deployment_setting("TVLX_REPORT_APP_SECRET", "report", "app_secret")
                     : deployment_setting("TVLX_AGENT_REPORT_APP_SECRET", "report", "agent_app_secret");
  s.curl_program = deployment_setting("TVLX_CURL_PROGRAM", "report", "curl_program");
  if (s.curl_program.empty()) s.curl_program = "/usr/bin/curl";
  const std::string timeout = deployment_setting("TVLX_REPORT_TIMEOUT_SECONDS", "report", "timeout_seconds");
  const long seconds = std::strtol(timeout.c_str(), nullptr, 10);
  // strtol gives 0 for empty or non-numeric text, so that fails the range test like "900" does,
  // and the default of 30 stays. "45" is taken as 45.
  if (seconds >= 1 && seconds <= 600) s.timeout_seconds = static_cast<int>(seconds);
  return s;
}

}  // namespace tvlx::crash
