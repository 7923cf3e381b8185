// Wi-Fi tablets in the connection manager's list: one found by the
// discovery or cached from the last Wi-Fi connection becomes a client with
// a ready Wi-Fi route; one whose service went loses that route.
#pragma once

#include "server_core/transport/wifi/discovery_manager.h"

void tvlx_server_core_connection_device_discovered(const __DISCOVERY_TARGET& target);
void tvlx_server_core_connection_device_disappeared(const __DISCOVERY_TARGET& target);
// Tries the tablet address cached in the settings of the app type.
void tvlx_server_core_client_process_cached_client_target();
