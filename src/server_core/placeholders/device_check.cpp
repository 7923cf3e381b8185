/*
 * Answers both device checks with TVLX_DEVICE_CHECK_OK whatever the argument, without querying a
 * device, and logs each answer.
 */
#include "server_core/device_check.h"

#include "server_core/core_log.h"

int DiagnosticHidDevice(int) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"stand-in: HID devices taken as present");
  return TVLX_DEVICE_CHECK_OK;
}

int DiagnosticDisplpayDevice(int) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"stand-in: display device taken as present");
  return TVLX_DEVICE_CHECK_OK;
}
