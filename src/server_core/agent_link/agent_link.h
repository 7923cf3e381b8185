// Helpers shared by the agent link's senders and handlers.
#pragma once

#include <cstddef>

#include "common/messages/message.h"
#include "server_core/agent_link/agent_manager.h"

// Whether the agent manager and the agent's module are there; logs
// "agent is not loaded" or "agent dll is not loaded" under `function`.
bool tvlx_server_core_agent_ready(const char* function);

// Sends the block; on failure logs "<name> send failed. error_cocde: %d "
// under `function` and frees it. Returns the sender's result.
int tvlx_server_core_agent_send_or_free(const char* function, const wchar_t* name,
                                        __TVLX_MESSAGE_HEADER* block, size_t size);
