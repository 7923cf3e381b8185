/*
 * Builds the messages that go to a tablet and queues them on a control socket. An answer goes on
 * the route its caller passes in, while a notification looks up the client's connected route and
 * gives -1 when there is none. Both use one builder that copies the body in behind a header, so
 * callers may drop their own buffers on return. A block belongs to the socket layer once the send
 * call returns 0; after any other code it is freed here.
 */
#include "server_core/connection/tablet_messages.h"

#include <cstring>

#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/tablet_protocol/tablet_codec.h"
#include "server_core/connection/client_list.h"
#include "server_core/settings/config_manager.h"
#include "server_core/stream/proc_manager.h"

namespace {

// A block of header and body; null when it cannot be allocated.
__TVLX_MESSAGE_HEADER* build(uint16_t id, uint16_t type, uint32_t result, const void* body, size_t size) {
  __TVLX_MESSAGE_HEADER* m = tvlx_message_new(sizeof(__TVLX_MESSAGE_HEADER) + size, id, type);
  if (m == nullptr) return nullptr;
  // For an answer this field carries the result code; notifications pass 0.
  m->message_reserved = result;
  // An answer without data passes a null body with size 0, and memcpy must not be given a null
  // pointer even for no bytes.
  if (size != 0) std::memcpy(reinterpret_cast<uint8_t*>(m) + sizeof(*m), body, size);
  return m;
}

// Queues a notification on the client's connected route.
int notify(const ClientContextPtr& context, uint16_t id, const void* body, size_t size, const wchar_t* alloc_failed) {
  __TVLX_CLIENT_TARGET* route = tvlx_server_core_client_get_connected_target(*context);
  if (route == nullptr) {
    TVLX_LOG_AS("tvlx_server_core_client_send_notification", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"Has no connection.");
    return -1;
  }
  __TVLX_MESSAGE_HEADER* m = build(id, TVLX_MESSAGE_TYPE_NOTIFICATION, 0, body, size);
  if (m == nullptr) {
    TVLX_LOG_AS("tvlx_server_core_client_send_notification", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, alloc_failed);
    return -1;
  }
  const int ret = tvlx_server_core_socket_async_send(context, route->control_socket, m, sizeof(*m) + size);
  // Only a refused message is still ours to free; freeing a queued one would pull it from under
  // the pending send.
  if (ret != 0) tvlx_message_free(m);
  return ret;
}

}  // namespace

// A failed allocation returns -1 without logging. A failed send is logged with the caller's text,
// which needs one %d for the code, and that code is returned unchanged.
int tvlx_server_core_client_send_answer(const ClientContextPtr& context, __TVLX_CLIENT_TARGET& route, uint16_t id,
                                        uint32_t result, const void* body, size_t size, const wchar_t* send_failed) {
  __TVLX_MESSAGE_HEADER* m = build(id, TVLX_MESSAGE_TYPE_RESPONSE, result, body, size);
  if (m == nullptr) return -1;
  const int ret = tvlx_server_core_socket_async_send(context, route.control_socket, m, sizeof(*m) + size);
  if (ret != 0) {
    TVLX_LOG_AS("tvlx_server_core_client_send_answer", LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, send_failed, ret);
    tvlx_message_free(m);
  }
  return ret;
}

int tvlx_server_core_client_send_display_changed_notification(const ClientContextPtr& context, int display_list_flag) {
  // make_unique value-initialises the list, so a plain record starts out zeroed before it is
  // filled.
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  tvlx_server_core_connection_manager_get_display_list(context, list.get(), display_list_flag);
  list->display_state = 1;
  const int ret = notify(context, TVLX_MESSAGE_ID_DISPLAY_CHANGED, list.get(), sizeof(*list), L"display changed alloc failed.");
  if (ret == 0) TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_DISPLAY_CHANGED send success");
  else TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_DISPLAY_CHANGED send error, ret: %d ", ret);
  return ret;
}

int tvlx_server_core_client_send_server_env_info_notification(const ClientContextPtr& context) {
  TVLX_SERVER_ENV_INFO env;
  // The whole record is sent as raw bytes, so it is cleared first: fields not set below go out as
  // 0 instead of leftover stack contents.
  std::memset(&env, 0, sizeof(env));
  // The operating-system, locale, product, processor and memory texts come
  // from Windows' registry and version calls; with none here they stay
  // empty (length 0), as on a failed registry read.
  env.server_uuid_length =
      tvlx_tablet_field_set(env.server_uuid, 37, tvlx_server_core_config_manager_get_server_uuid());
  env.one = 1;
  const int ret = notify(context, TVLX_MESSAGE_ID_SERVER_ENV_INFO, &env, sizeof(env),
                         L"server env info notification message alloc failed.");
  if (ret != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"server env info noti message send failed. error_cocde: %d ", ret);
  return ret;
}

int tvlx_server_core_client_send_analytics_notification(const ClientContextPtr& context, uint16_t item,
                                                        const void* value, uint32_t length) {
  // The body is the record head followed directly by the raw value: a 2-byte value gives
  // sizeof(TVLX_ANALYTICS_RECORD) + 2 bytes. The value may be null only when length is 0.
  std::vector<uint8_t> body(sizeof(TVLX_ANALYTICS_RECORD) + length);
  const TVLX_ANALYTICS_RECORD head{item, length};
  std::memcpy(body.data(), &head, sizeof(head));
  if (length != 0) std::memcpy(body.data() + sizeof(head), value, length);
  const int ret = notify(context, TVLX_MESSAGE_ID_ANALYTICS, body.data(), body.size(), L"analytics alloc failed.");
  if (ret == 0) TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_ANALYTICS send success");
  else TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"TVLX_MESSAGE_ID_ANALYTICS send error, ret: %d ", ret);
  return ret;
}

// Sends exactly 2 bytes from the pointer, so it must point at a valid uint16_t.
int tvlx_server_core_client_send_frame_rate_analytics(const ClientContextPtr& context, const uint16_t* frame_rate) {
  return tvlx_server_core_client_send_analytics_notification(context, TVLX_ANALYTICS_ITEM_FRAME_RATE, frame_rate, 2);
}

int tvlx_server_core_client_send_display_scaling_analytics(const ClientContextPtr& context,
                                                          const uint16_t* display_scaling) {
  return tvlx_server_core_client_send_analytics_notification(context, TVLX_ANALYTICS_ITEM_DISPLAY_SCALING,
                                                            display_scaling, 2);
}
