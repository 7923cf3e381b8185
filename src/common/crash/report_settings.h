// Where reports go and with which credentials: the report service's base
// address, the application secrets (one for the server core's crash
// reports, one for the agent's error reports) and the curl program. Each is
// an environment value, else a key of the [report] section of
// configuration.ini in the program's folder:
//   TVLX_REPORT_BASE_URL        base_url
//   TVLX_REPORT_APP_SECRET      app_secret        (crash reports)
//   TVLX_AGENT_REPORT_APP_SECRET agent_app_secret (error reports)
//   TVLX_CURL_PROGRAM           curl_program      (default /usr/bin/curl)
//   TVLX_REPORT_TIMEOUT_SECONDS timeout_seconds   (one upload's bound, default 30)
// Secrets never reach a command line or a log.
#pragma once

#include <string>

namespace tvlx::crash {

enum class ReportSender { Crash, AgentError };

struct ReportSettings {
  std::string base_url;
  std::string app_secret;
  std::string curl_program;
  int timeout_seconds = 30;
};

ReportSettings report_settings(ReportSender sender);

}  // namespace tvlx::crash
