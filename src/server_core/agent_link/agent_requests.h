// The agent's requests: each is checked against its layout, handled and
// answered with a response of the same id.
#pragma once

#include "common/messages/message.h"

void tvlx_server_core_agent_process_request_message(__TVLX_MESSAGE_HEADER* message);
