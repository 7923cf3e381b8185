// The agent's two ways of handing a message to the core, and the small
// senders built on them. Every block starts with the 20-byte header; the
// core frees what it is given.
#pragma once

#include <string>

#include "common/messages/message.h"

// 0 sent (the core owns the block now); 4 no message; 9 the core is not
// loaded; -1 the core has no message entry. The block is freed on 9 and -1.
int tvlx_server_agent_async_send(__TVLX_MESSAGE_HEADER* message);
// As above, but calls the core on this thread (the agent-exit notification).
int tvlx_server_agent_sync_send(__TVLX_MESSAGE_HEADER* message);

// Request 209 for the client with this uuid (UTF-16, cut to 127 characters).
int tvlx_server_agent_send_get_display_request(const std::u16string& client_uuid);
// Analytics 14, item 3 (FAQ clicked), only when the core is loaded.
int tvlx_server_agent_send_faq_clicked_analytics_notification();
// Notification 201.
int tvlx_server_agent_send_agent_start_notification();
