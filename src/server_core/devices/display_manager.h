// The virtual display manager.
#pragma once

#include <cstdint>
#include <string>

#include "common/tablet_protocol/tablet_records.h"
#include "server_core/connection/client_context.h"

struct __DISPLAY_MANAGER {};

// The virtual monitor was switched on or off.
constexpr int TVLX_DISPLAY_MANAGER_SWITCHED = 109;

int tvlx_server_core_display_manager_init();
void tvlx_server_core_display_manager_cleanup();
// 0, 1, or TVLX_DISPLAY_MANAGER_SWITCHED.
int tvlx_server_core_display_manager_decide_virtual_display_state(const ClientContextPtr& context,
                                                                  const std::u16string& display_name,
                                                                  uint16_t client_app_type);
bool tvlx_server_core_display_manager_device_available(uint16_t client_app_type);

// The virtual monitor's state: 0 with connect_state filled, or 9.
int tvlx_server_core_display_manager_get_virtual_display(uint8_t* connect_state);
// Plugs the virtual monitor in with the tablet's resolutions: 0 on success.
int tvlx_server_core_display_manager_set_virtual_display(uint16_t client_app_type, const TVLX_VIRTUAL_DISPLAY_INFO& info,
                                                         const std::u16string& current_display_name);
// Unplugs the virtual monitor of an app type.
void tvlx_server_core_display_manager_disconnect(uint16_t client_app_type);
