// Operations on a route's threads and sockets, and the start of its connect
// threads.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

// Interrupts the control, then the data thread, each waited for up to 1 s.
void tvlx_server_core_client_stop_target_threads(__TVLX_CLIENT_TARGET& target);
// Cancels, shuts down and closes the control, then the data connection.
void tvlx_server_core_client_close_target_sockets(__TVLX_CLIENT_TARGET& target);
// State 0, threads stopped, sockets closed, and the route's identity cleared
// (USB: device id, product, location, serial; Wi-Fi: service address).
void tvlx_server_core_client_reset_target(const ClientContextPtr& context, uint16_t target_type);

// 0 when the system is ready to connect a tablet, else 1.
int tvlx_server_core_client_check_connectable();
void tvlx_server_core_client_create_connect_control_port_thread(const ClientContextPtr& context,
                                                                uint16_t target_type);
void tvlx_server_core_client_create_connect_control_port_thread_for_type(const ClientContextPtr& context,
                                                                         uint16_t target_type);
void tvlx_server_core_client_create_connect_data_port_thread_for_type(const ClientContextPtr& context,
                                                                      uint16_t target_type);
void tvlx_server_core_client_wait_key_exchange_timer_thread_stop(const ClientContextPtr& context);
