// The agent's error report: the crash log of a crash report, for an error
// code instead of a dump, at most once per code within the interval.
#include <map>

#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/files/module_path.h"
#include "platform/process/process_info.h"
#include "platform/system/clock.h"
#include "platform/system/guid.h"

// Held for a whole error report, upload included, so reports go out one at a time. The send times
// have a lock of their own, so a repeated code is turned away without waiting for a running
// upload.
std::mutex TVLX_PIG::report_mutex;

namespace {

std::mutex& send_times_lock() {
  // A local static is built on first use, so a call made during static initialisation still finds
  // it ready.
  static std::mutex lock;
  return lock;
}

// Never pruned: a code seen once stays, as the number of codes is small.
std::map<std::u16string, tvlx::platform::Clock::time_point>& error_send_times() {
  static std::map<std::u16string, tvlx::platform::Clock::time_point> times;
  return times;
}

}  // namespace

// Looks up and records in one step under the lock, so of two threads with the same code only one
// gets true. A refusal leaves the recorded time alone: after a send at 0 s, a call at 300 s is
// refused and one at 301 s passes.
bool TVLX_PIG::checkSendInterval(const std::u16string& error_code) {
  const auto now = tvlx::platform::get_clock()->now();
  std::lock_guard<std::mutex> lock(send_times_lock());
  auto& times = error_send_times();
  const auto it = times.find(error_code);
  // Signed: a recorded time after now also counts as within the interval.
  if (it != times.end() && now - it->second < kErrorSendInterval) return false;
  // Recorded before anything is sent, so an upload that fails also uses up the interval.
  times[error_code] = now;
  return true;
}

std::string TVLX_PIG::generateErrorId() {
  const std::string text = tvlx::text::ascii_lower(tvlx::platform::guid_to_string(tvlx::platform::guid_create()));
  // 38 characters are the 36 of the id plus two braces; text of another length gives an empty id.
  return text.size() == 38 ? text.substr(1, 36) : std::string();
}

void TVLX_PIG::sendErrorReportToAppcenter(std::u16string error_code) {
  static const char* const function = "TVLX_PIG::sendErrorReportToAppcenter";
  const std::string code = tvlx::text::utf16_to_utf8_lossy(error_code);
  if (!checkSendInterval(error_code)) {
    TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL,
                L"within the error send time interval, error_code : %s", tvlx::text::wide(code).c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(report_mutex);
  connectComWMI();
  const std::string id = generateErrorId();
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"generate error id : %hs", id.c_str());
  const uint32_t pid = tvlx::platform::current_process_id();
  const std::string process_name = tvlx::platform::file_name_of(tvlx::platform::program_path());

  Record device, exception, crash;
  get_device_info(device, tvlx::platform::process_expected_os_version(pid));
  TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"device_info_json_string : %hs",
              makeJsonString(device).c_str());
  // The error code takes the place of the stack trace, where a crash report puts the fixed text
  // "CRASH".
  get_exception_info(exception, code, "error", "");
  get_crash_info(crash, device, id, pid, process_name, "0", exception);
  const std::string crash_json = makeJsonString(crash);
  TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"crash_info_json_string : %hs", crash_json.c_str());

  const auto settings = tvlx::crash::report_settings(tvlx::crash::ReportSender::AgentError);
  const auto command = crashLogCommand(settings, crash_json);
  std::string line = "curl";
  for (const auto& a : command) line += " " + a;
  TVLX_LOG_AS(function, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"send_crash_string : %hs", line.c_str());
  processCmd(command, settings);
  disconnectComWMI();
}
