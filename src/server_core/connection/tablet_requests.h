// Handlers of the tablet's requests. Each takes the client, the route the
// request came on and the message in that route's receive buffer.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

using TvlxRequestHandler = void (*)(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t target_type,
                                    const TvlxReceiveBuffer& message);

// The handler of a request id, or null for an unknown id.
TvlxRequestHandler tvlx_server_core_client_request_handler(uint16_t message_id);

// Copies a tablet's client information (text fields forced to end inside
// their arrays) and loads the client's saved settings.
void tvlx_server_core_client_update_client_info(const ClientContextPtr& context, const TVLX_CLIENT_INFO& info);
// The resolution fix-ups of a set-virtual-display request: sorted largest
// first, and a preferred entry below 800 x 600 moved to one at least that.
void tvlx_server_core_client_sort_virtual_display_resolutions(TVLX_VIRTUAL_DISPLAY_INFO& info);
