// The bodies of a route's connect threads (usbmux and Wi-Fi, control and
// data), the reconnect thread after a broken control connection, and the
// Wi-Fi key-exchange timer.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

// A control connect thread's body: it runs while the route is connecting
// under its claim `owner`, and gives up once the route is no longer its own.
using TvlxControlConnectBody = void (*)(const ClientContextPtr& context, uint16_t target_type, uint32_t owner);
void tvlx_server_core_client_try_connect_control_port_thread_by_usbmux(const ClientContextPtr& context,
                                                                       uint16_t target_type, uint32_t owner);
void tvlx_server_core_client_try_connect_control_port_thread_by_wifi(const ClientContextPtr& context,
                                                                     uint16_t target_type, uint32_t owner);
void tvlx_server_core_client_try_connect_data_port_thread_by_usbmux(const ClientContextPtr& context,
                                                                    uint16_t target_type);
void tvlx_server_core_client_try_connect_data_port_thread_by_wifi(const ClientContextPtr& context,
                                                                  uint16_t target_type);
void tvlx_server_core_client_wait_key_exchange_timer_thread_start(const ClientContextPtr& context);
void tvlx_server_core_client_wait_key_exchange_timer_thread(const ClientContextPtr& context);
// Starts the reconnect thread of a route whose control connection broke.
void tvlx_server_core_client_start_reconnect_thread(const ClientContextPtr& context, uint16_t target_type);
