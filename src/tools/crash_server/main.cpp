// Tavolinex_crash_server: the dump server, started by the module that
// installs the crash reporter, with its listening socket as fd 3 and the
// lifeline from that module as fd 4. It ends when the lifeline closes.
//   Tavolinex_crash_server <dump folder>   (the folder is for the reader of ps)
#include "common/crash/crash_handler.h"
#include "common/log/logger.h"

int main() {
  log_set_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
  const int code = TVLX_PIG::RunCrashServer(3, 4);
  log_release();
  return code;
}
