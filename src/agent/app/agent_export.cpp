// The agent program's one export: the core delivers every message here.
#include "agent/link/agent_dispatch.h"

extern "C" __attribute__((visibility("default"))) intptr_t tvlx_agent_process_message(
    __TVLX_MESSAGE_HEADER* message) {
  return tvlx_agent_handle_core_message(message);
}
