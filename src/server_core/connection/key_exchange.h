// The network-key exchange of both routes, the Wi-Fi gate that holds back
// everything else until it succeeded, and connect-complete.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

void tvlx_server_core_client_process_key_exchange_request(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                          uint16_t target_type, const TvlxReceiveBuffer& message);
void tvlx_server_core_client_process_connect_complete_notification_message(const ClientContextPtr& context,
                                                                           __TVLX_CLIENT_TARGET& route,
                                                                           uint16_t target_type);
// A new network key from the system's random source; 0 (no key) when that
// source fails.
uint32_t tvlx_server_core_client_new_network_key();
