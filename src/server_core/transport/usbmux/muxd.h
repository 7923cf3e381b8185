// The link to Apple Mobile Device Service (usbmux).
#pragma once

#include <cstdint>

// States of the usbmux link as tvlx_server_core_muxd_get_amds_state gives them.
enum : uint16_t {
  TVLX_AMDS_STATE_ONLINE = 1,
  TVLX_AMDS_STATE_OFFLINE = 2,
};

void tvlx_server_core_muxd_start();
uint16_t tvlx_server_core_muxd_get_amds_state();
