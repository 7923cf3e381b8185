// Dispatch of the agent's messages by type and id, and the notifications
// the core handles itself.
#pragma once

#include <cstddef>

#include "common/messages/message.h"

// The dispatch behind tvlx_core_process_message (does not free the block).
void tvlx_server_core_agent_message_handler(__TVLX_MESSAGE_HEADER* message);
void tvlx_server_core_agent_process_notification_message(__TVLX_MESSAGE_HEADER* message);
void tvlx_server_core_agent_process_agent_start_notification();

// Whether the block holds at least `block_size` bytes; logs when it does not.
bool tvlx_server_core_agent_message_has(const __TVLX_MESSAGE_HEADER* message, size_t block_size);
