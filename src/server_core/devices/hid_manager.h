// The virtual HID manager.
#pragma once

struct __HID_MANAGER {};

int tvlx_server_core_hid_manager_init();
void tvlx_server_core_hid_manager_cleanup();
