#include "common/crash/report_settings.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>

#include "platform/files/module_path.h"

namespace tvlx::crash {
namespace {

std::string setting(const boost::property_tree::ptree& file, const char* variable, const char* key) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  return file.get<std::string>(std::string("report.") + key, "");
}

}  // namespace

ReportSettings report_settings(ReportSender sender) {
  boost::property_tree::ptree file;
  try {
    boost::property_tree::read_ini(tvlx::platform::program_folder() + "/configuration.ini", file);
  } catch (const boost::property_tree::ptree_error&) {
    file.clear();  // no file or no [report] section: the environment alone
  }
  ReportSettings s;
  s.base_url = setting(file, "TVLX_REPORT_BASE_URL", "base_url");
  s.app_secret = sender == ReportSender::Crash
                     ? setting(file, "TVLX_REPORT_APP_SECRET", "app_secret")
                     : setting(file, "TVLX_AGENT_REPORT_APP_SECRET", "agent_app_secret");
  s.curl_program = setting(file, "TVLX_CURL_PROGRAM", "curl_program");
  if (s.curl_program.empty()) s.curl_program = "/usr/bin/curl";
  const std::string timeout = setting(file, "TVLX_REPORT_TIMEOUT_SECONDS", "timeout_seconds");
  const long seconds = std::strtol(timeout.c_str(), nullptr, 10);
  if (seconds >= 1 && seconds <= 600) s.timeout_seconds = static_cast<int>(seconds);
  return s;
}

}  // namespace tvlx::crash
