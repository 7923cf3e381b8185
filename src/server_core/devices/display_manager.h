// The virtual display manager.
#pragma once

#include <cstdint>
#include <string>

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
