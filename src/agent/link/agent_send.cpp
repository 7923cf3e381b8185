/*
 * Hands message blocks to the core's entry function, on a sender thread or on the caller's own.
 * Both ways go through entry_for, which finds the entry or frees the block and sets the error
 * code. The other functions build a block and pass it to the asynchronous sender, after which they
 * must not touch it.
 */
#include "agent/link/agent_send.h"

#include <algorithm>

#include "agent/link/link_state.h"
#include "agent/link/sender_threads.h"
#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/text/text.h"

using namespace tvlx::agent;

namespace {

constexpr uint16_t kAnalyticsFaqClicked = 3;

// Checks common to both senders; the core's entry, or null with the block
// freed and `result` set.
tvlx_core_process_message_fn entry_for(__TVLX_MESSAGE_HEADER* message, const char* function, int& result) {
  if (message == nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"buffer is not vaild.");
    result = 4;
    return nullptr;
  }
  if (link_core_module() == nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"CoreDll not loaded");
    tvlx_message_free(message);
    result = 9;
    return nullptr;
  }
  tvlx_core_process_message_fn entry = link_core_entry();
  if (entry == nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"GetProcAddress Error, lastError: 0x%08x",
                tvlx::platform::last_library_error());
    tvlx_message_free(message);
    // No return is needed here: entry is null and goes back as such, with the block already freed.
    result = -1;
  }
  return entry;
}

}  // namespace

// A result of 0 means the block was handed to a sender thread, not that the core has handled it.
int tvlx_server_agent_async_send(__TVLX_MESSAGE_HEADER* message) {
  int result = 0;
  tvlx_core_process_message_fn entry = entry_for(message, __func__, result);
  if (entry == nullptr) return result;
  // Both pointers are captured by value, so the call does not depend on this stack frame.
  sender_threads_start([entry, message] { entry(message); });
  return 0;
}

int tvlx_server_agent_sync_send(__TVLX_MESSAGE_HEADER* message) {
  int result = 0;
  tvlx_core_process_message_fn entry = entry_for(message, __func__, result);
  if (entry == nullptr) return result;
  // Returns only when the core is done; what the entry itself returns is ignored.
  entry(message);
  return 0;
}

int tvlx_server_agent_send_get_display_request(const std::u16string& client_uuid) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"client_uuid : %s", tvlx::text::wide(client_uuid).c_str());
  auto* m = tvlx_message_new(sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE), TVLX_MESSAGE_ID_AGENT_GET_DISPLAY_LIST,
                             TVLX_MESSAGE_TYPE_REQUEST);
  if (m == nullptr) return -1;
  auto* body = tvlx_message_as<TVLX_AGENT_CLIENT_UUID_MESSAGE>(m);
  // At most 127 characters are copied: a uuid of 36 is copied whole, one of 200 loses its last 73.
  std::copy_n(client_uuid.begin(), std::min<size_t>(client_uuid.size(), 127), body->client_uuid);
  return tvlx_server_agent_async_send(m);
}

int tvlx_server_agent_send_faq_clicked_analytics_notification() {
  // Checked before a block is made; entry_for() tests the module again when sending.
  if (link_core_module() == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"core dll is not loaded yet.");
    return 9;
  }
  auto* m = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER) + sizeof(TVLX_ANALYTICS_RECORD),
                             TVLX_MESSAGE_ID_ANALYTICS, TVLX_MESSAGE_TYPE_NOTIFICATION);
  if (m == nullptr) return -1;
  // m + 1 steps over one whole header, so the record starts at the first body byte.
  auto* record = reinterpret_cast<TVLX_ANALYTICS_RECORD*>(m + 1);
  record->item = kAnalyticsFaqClicked;
  record->length = 0;
  int result = tvlx_server_agent_async_send(m);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"sent analytics info about FAQ_CLICKED result : %d", result);
  return result;
}

int tvlx_server_agent_send_agent_start_notification() {
  auto* m = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER), TVLX_MESSAGE_ID_AGENT_START,
                             TVLX_MESSAGE_TYPE_NOTIFICATION);
  // A failed allocation needs no test here: the sender answers null with 4, and that code is
  // logged below.
  int result = tvlx_server_agent_async_send(m);
  if (result != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
             L"tvlx_server_agent_send_agent_start_notification error, error_code: %d", result);
  }
  return result;
}
