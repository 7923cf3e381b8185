// Dispatch of whole tablet messages read on a route, by type and id.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

// A whole message read on the control connection, by its type; one read on
// the data connection (only data messages are handled there).
void tvlx_server_core_client_process_control_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                     uint16_t target_type, const TvlxReceiveBuffer& message);
void tvlx_server_core_client_process_data_connection_message(const ClientContextPtr& context,
                                                             __TVLX_CLIENT_TARGET& route, uint16_t target_type,
                                                             const TvlxReceiveBuffer& message);

// A control-connection message (request, notification); data-connection
// messages (type 3). `message` is the route's receive buffer.
void tvlx_server_core_client_process_request_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                     uint16_t target_type, const TvlxReceiveBuffer& message);
void tvlx_server_core_client_process_notification_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                          uint16_t target_type, const TvlxReceiveBuffer& message);
void tvlx_server_core_client_process_data_message(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route,
                                                  uint16_t target_type, const TvlxReceiveBuffer& message);

// Whether a Wi-Fi route may have this message handled yet: until the key
// exchange accepted the tablet only connect-port and network-key pass.
bool tvlx_server_core_client_wifi_message_allowed(uint16_t route_state, bool key_exchanged, uint16_t message_type,
                                                  uint16_t message_id);
