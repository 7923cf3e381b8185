// The connect threads of a tablet reached by adb: each forwards a free local
// port to the app's port on the device and connects to 127.0.0.1 there.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

// Retries every 2 s until the control connection is made, the system is not
// ready, or a forward that failed cannot be removed.
// Runs while the route is connecting under the claim `owner` (see
// TvlxControlConnectBody).
void tvlx_server_core_adb_connect_control_port_thread(const ClientContextPtr& context, uint16_t target_type,
                                                     uint32_t owner);
// One attempt, after the key exchange, for the data port the tablet announced.
void tvlx_server_core_adb_connect_data_port_thread(const ClientContextPtr& context, uint16_t target_type);
