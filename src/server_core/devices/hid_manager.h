// The virtual HID manager.
#pragma once

struct __HID_MANAGER {};

int tvlx_server_core_hid_manager_init();
void tvlx_server_core_hid_manager_cleanup();

#include <cstdint>
#include <string>

#include "common/tablet_protocol/tablet_records.h"

// Result codes of the HID manager.
constexpr int TVLX_HID_ERROR_NO_LIBRARY = 14;

int tvlx_server_core_hid_manager_hnvhidbuslib_get_stylus_boundary(TVLX_STYLUS_RANGE* record);
int tvlx_server_core_hid_manager_hnvhidbuslib_get_touch_boundary(TVLX_TOUCH_RANGE* record);
int set_display_mapping_for_win8_or_greater(const std::u16string& display_name, uint16_t client_app_type);
