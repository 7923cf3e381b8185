/*
 * Opens no usbmux link: the start call only logs, and the state always reads offline.
 */
#include "server_core/transport/usbmux/muxd.h"

#include "common/log/logger.h"

void tvlx_server_core_muxd_start() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_USBMUX, L"stand-in: usbmux link not built yet");
}

uint16_t tvlx_server_core_muxd_get_amds_state() { return TVLX_AMDS_STATE_OFFLINE; }
