#include "common/crash/crash_handler.h"

#include "common/log/logger.h"

// No crash-dump server or handler exists yet: neither starts.
bool TVLX_PIG::InitBreakpadServer() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: crash-dump server not built yet");
  return false;
}

bool TVLX_PIG::InitBreakpadClient(bool use_crash_server) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: crash handler not built yet");
  return false;
}
