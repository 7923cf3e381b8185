// Messages the core sends to a tablet: answers on the route a request came
// on, and notifications on the client's connected route.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server_core/connection/client_context.h"

// Queues an answer (type 1, seqnum 0, `result` in message_reserved) on the
// control connection of `route`: 0, or -1 after logging `send_failed` with
// the socket layer's code.
int tvlx_server_core_client_send_answer(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t id,
                                        uint32_t result, const void* body, size_t size, const wchar_t* send_failed);

int tvlx_server_core_client_send_display_changed_notification(const ClientContextPtr& context,
                                                             int display_list_flag);
int tvlx_server_core_client_send_server_env_info_notification(const ClientContextPtr& context);
int tvlx_server_core_client_send_analytics_notification(const ClientContextPtr& context, uint16_t item,
                                                        const void* value, uint32_t length);
int tvlx_server_core_client_send_frame_rate_analytics(const ClientContextPtr& context,
                                                     const uint16_t* frame_rate);
int tvlx_server_core_client_send_display_scaling_analytics(const ClientContextPtr& context,
                                                          const uint16_t* display_scaling);
