// The uploads: the curl program with an argument vector. The application
// secret reaches curl as a header line of its configuration read from
// standard input, so it is on no command line and in no log.
#include <algorithm>
#include <cctype>

#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "platform/process/process.h"

namespace {

constexpr char kInstallId[] = "install-id: 00000000-0000-0000-0000-000000000001";
// curl gives up itself after --max-time; this is the bound behind it.
constexpr auto kCurlGrace = std::chrono::seconds(15);

// Letters, digits and dashes (a GUID): nothing that could end the quoted
// configuration value or start another line.
bool plain_secret(const std::string& secret) {
  if (secret.empty()) return false;
  for (unsigned char c : secret) {
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

std::vector<std::string> base_command(const tvlx::crash::ReportSettings& settings) {
  const std::string connect = std::to_string(std::min(settings.timeout_seconds, 10));
  return {"--silent", "--show-error", "--fail", "--max-time", std::to_string(settings.timeout_seconds),
          "--connect-timeout", connect,
          "--proto-redir", "=https", "--config", "-",
          "-X", "POST", settings.base_url + "/logs?Api-Version=1.0.0",
          "-H", "Content-Type: application/json", "-H", kInstallId};
}

}  // namespace

std::vector<std::string> TVLX_PIG::crashLogCommand(const tvlx::crash::ReportSettings& settings,
                                                   const std::string& crash_json) {
  auto args = base_command(settings);
  args.push_back("--data-binary");  // the text as it is: no '@' or line-break handling
  args.push_back("{\"logs\":[" + crash_json + "]}");
  return args;
}

std::vector<std::string> TVLX_PIG::attachmentCommand(const tvlx::crash::ReportSettings& settings,
                                                     const std::string& attachment_path) {
  auto args = base_command(settings);
  args.push_back("--data-binary");
  args.push_back("@" + attachment_path);
  return args;
}

bool TVLX_PIG::processCmd(const std::vector<std::string>& args, const tvlx::crash::ReportSettings& settings) {
  static const char* const function = "TVLX_PIG::processCmd";
  if (!plain_secret(settings.app_secret)) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"report app secret setting missing or malformed");
    return false;
  }
  tvlx::platform::ProcessOptions options;
  options.executable = settings.curl_program;
  options.args = args;
  options.stdin_data = "header = \"app-secret: " + settings.app_secret + "\"\n";
  options.timeout = std::chrono::seconds(settings.timeout_seconds) + kCurlGrace;
  const auto result = tvlx::platform::run_process(options);
  if (!result.started) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"cannot create file upload process (%d)",
                result.spawn_error);
    return false;
  }
  if (result.exit_code != 0) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"execution file upload error returned %d",
                result.exit_code);
    return false;
  }
  return true;
}
