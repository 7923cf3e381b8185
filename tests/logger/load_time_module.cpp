// A module whose load-time entry logs before the logger's own file is
// initialised (this object is linked ahead of the logger).
#include "common/log/logger.h"

namespace {
__attribute__((constructor)) void on_load() {
  log_set_path(tvlx::platform::KnownFolder::LocalAppData, tvlx::platform::this_module());
  log_write(LOG_LEVEL_CRITICAL, LOG_TYPE_GENERAL, "DllMain", __LINE__, L"loaded");
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const char* tvlx_load_time_log_path() {
  static std::string path;
  path = log_get_path();
  return path.c_str();
}

extern "C" __attribute__((visibility("default"))) void tvlx_load_time_log_release() { log_release(); }
