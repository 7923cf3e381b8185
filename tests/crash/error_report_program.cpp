// Sends the agent's error report for each code given, one after the other.
//   tvlx_error_report_program CODE...
#include "common/crash/crash_handler.h"
#include "common/text/text.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) TVLX_PIG::sendErrorReportToAppcenter(tvlx::text::utf8_to_utf16(argv[i]));
  return 0;
}
