// Handlers of the agent's messages, by id.
#pragma once

#include "common/message.h"

void tvlx_server_core_agent_process_request_message(__TVLX_MESSAGE_HEADER* message);
void tvlx_server_core_agent_process_notification_message(__TVLX_MESSAGE_HEADER* message);
void tvlx_server_core_agent_process_agent_start_notification();

// Whether the block holds at least `block_size` bytes; logs when it does not.
bool tvlx_server_core_agent_message_has(const __TVLX_MESSAGE_HEADER* message, size_t block_size);
