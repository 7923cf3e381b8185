// Messages the core sends to a tablet on its connected route.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

int tvlx_server_core_client_send_display_changed_notification(const ClientContextPtr& context,
                                                             int display_list_flag);
int tvlx_server_core_client_send_frame_rate_analytics(const ClientContextPtr& context,
                                                     const uint16_t* frame_rate);
int tvlx_server_core_client_send_display_scaling_analytics(const ClientContextPtr& context,
                                                          const uint16_t* display_scaling);
