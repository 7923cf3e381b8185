// The core's messages to the agent: requests (the capture requests, answered
// through the capture library on the calling core thread), responses and
// notifications (turned into window messages with owned copies). Nothing
// here touches window state.
#pragma once

#include <cstdint>

#include "common/messages/message.h"

// The whole handling behind the agent's export: takes ownership of
// `message` and frees it. For 314, 317 and 318 the result is the capture
// library's response address (0 for none); otherwise 0.
intptr_t tvlx_agent_handle_core_message(__TVLX_MESSAGE_HEADER* message);

intptr_t tvlx_server_agent_process_request_message(const __TVLX_MESSAGE_HEADER* message);
void tvlx_server_agent_process_response_message(const __TVLX_MESSAGE_HEADER* message);
void tvlx_server_agent_process_notification_message(const __TVLX_MESSAGE_HEADER* message);
