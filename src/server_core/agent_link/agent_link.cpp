/*
 * Gives the agent link's senders one shared check that the agent can be reached and one shared way
 * to send a block without leaking it on failure.
 */
#include "server_core/agent_link/agent_link.h"

#include "common/log/logger.h"
#include "server_core/core/global_context.h"

bool tvlx_server_core_agent_ready(const char* function) {
  const auto manager = tvlx_server_core_manager_load(GLOBAL_CONTEXT.agent_manager);
  if (!manager) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"agent is not loaded");
    return false;
  }
  // A failed tvlx_server_core_agent_manager_init leaves such a manager: published, but without a
  // module.
  if (manager->agent_module == nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"agent dll is not loaded");
    return false;
  }
  return true;
}

int tvlx_server_core_agent_send_or_free(const char* function, const wchar_t* name,
                                        __TVLX_MESSAGE_HEADER* block, size_t size) {
  // On success the agent owns the block and on failure it is freed below, so the caller must not
  // touch it afterwards.
  const int result = tvlx_server_core_agent_async_send(block, size);
  if (result != 0) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"%s send failed. error_cocde: %d ", name,
                result);
    tvlx_message_free(block);
  }
  return result;
}
