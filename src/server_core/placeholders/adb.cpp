#include "server_core/transport/adb/adb.h"

#include "common/log/logger.h"

// No adb scan exists: restarting it finds no device.
void tvlx_server_core_adb_restart_enum_thread() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_ADB, L"stand-in: adb scan not built yet");
}
