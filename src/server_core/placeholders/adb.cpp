#include "server_core/adb.h"

#include "server_core/core_log.h"

void tvlx_server_core_adb_restart_enum_thread() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"stand-in: adb scan not built yet");
}
