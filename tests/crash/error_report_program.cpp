// Sends the agent's error report for each code given, one after the other,
// with the log in the local data folder as the agent keeps it.
//   tvlx_error_report_program CODE...
#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "common/text/text.h"

int main(int argc, char** argv) {
  log_set_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
  for (int i = 1; i < argc; ++i) TVLX_PIG::sendErrorReportToAppcenter(tvlx::text::utf8_to_utf16(argv[i]));
  log_release();
  return 0;
}
