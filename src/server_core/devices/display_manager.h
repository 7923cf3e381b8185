// The virtual display manager: plugs the virtual monitor in with a tablet's
// resolutions, unplugs it, and decides whether a chosen display needs it.
// Works only through the virtual display client library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display_client/tvlx_idd_contract.h"
#include "server_core/connection/client_context.h"

struct __DISPLAY_MANAGER {
  uint8_t valid = 1;
};

// The virtual monitor was switched on or off.
constexpr int TVLX_DISPLAY_MANAGER_SWITCHED = 109;
constexpr int TVLX_DISPLAY_MANAGER_FAILED = 1;
constexpr int TVLX_DISPLAY_MANAGER_UNAVAILABLE = 9;
// Every mode of the virtual monitor runs at this rate.
constexpr uint32_t TVLX_VIRTUAL_DISPLAY_REFRESH = 120;

// One resolution of the tablet's set-virtual-display request.
struct VirtualDisplayResolution {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t preferred = 0;
};

int tvlx_server_core_display_manager_init();
void tvlx_server_core_display_manager_cleanup();

// The driver's list for the request: at most 10 entries, refresh 120.
TVLX_IDD_RESOLUTION_LIST tvlx_display_manager_resolution_list(const std::vector<VirtualDisplayResolution>& request);

// 0, TVLX_DISPLAY_MANAGER_FAILED or TVLX_DISPLAY_MANAGER_UNAVAILABLE.
// `stored` (may be null) receives the list for later re-plugging.
int tvlx_server_core_display_manager_set_virtual_display(uint16_t client_app_type,
                                                         const std::vector<VirtualDisplayResolution>& request,
                                                         const std::u16string& current_display_name,
                                                         TVLX_IDD_RESOLUTION_LIST* stored);
// 0, 1, or TVLX_DISPLAY_MANAGER_SWITCHED.
int tvlx_server_core_display_manager_decide_virtual_display_state(const ClientContextPtr& context,
                                                                  const std::u16string& display_name,
                                                                  uint16_t client_app_type);
// 0 with the state byte written, or TVLX_DISPLAY_MANAGER_UNAVAILABLE.
int tvlx_server_core_display_manager_get_virtual_display(uint16_t client_app_type, uint8_t* connect_state);
bool tvlx_server_core_display_manager_device_available(uint16_t client_app_type);
bool tvlx_server_core_display_manager_virtual_display_exists(uint16_t client_app_type);
int tvlx_server_core_display_manager_disconnect(uint16_t client_app_type);
