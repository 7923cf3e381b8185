// The control and data read loops of a route (on the I/O thread), and what
// happens when a control connection breaks.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

void tvlx_server_core_client_control_socket_read_header(const ClientContextPtr& context, uint16_t target_type);
void tvlx_server_core_client_data_socket_read_header(const ClientContextPtr& context, uint16_t target_type);
// Runs the read-error handling of a broken control connection off the I/O
// thread, then schedules the reconnect.
void tvlx_server_core_client_control_socket_read_error_handler(const ClientContextPtr& context, uint16_t target_type);
