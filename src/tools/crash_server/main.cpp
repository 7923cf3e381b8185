// Tavolinex_crash_server: the dump server, started by the module that
// installs the crash reporter, with its listening socket as fd 3 and the
// lifeline from that module as fd 4. It ends when the lifeline closes.
// Its standard input carries the crash reports' app secret (the starter
// closes it after that); its environment carries no secret.
//   Tavolinex_crash_server <dump folder>   (the folder is for the reader of ps)
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "platform/process/secret_environment.h"

int main() {
  tvlx::platform::withhold_secrets();
  std::string secret;
  char block[512];
  while (secret.size() <= 4096) {
    const ssize_t n = read(0, block, sizeof block);
    if (n > 0) {
      secret.append(block, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  tvlx::platform::keep_secret("TVLX_REPORT_APP_SECRET", secret);
  log_set_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
  const int code = TVLX_PIG::RunCrashServer(3, 4);
  log_release();
  return code;
}
