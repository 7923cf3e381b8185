#include "server_core/devices/display_mapping.h"

#include "common/log/logger.h"
#include "server_core/devices/hid_manager.h"

// The platform host has no raw-input mapping yet: nothing is mapped.
int set_display_mapping_for_win8_or_greater(const std::u16string& display_name, uint16_t client_app_type) {
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"stand-in: no pen or touch mapping yet");
  return TVLX_HID_RESULT_NO_FUNCTION;
}
