#include "server_core/connection/socket.h"

#include "common/log/logger.h"

// No tablet connection exists yet, so nothing can be sent: the buffer stays
// with the caller.
int tvlx_server_core_socket_async_send(std::shared_ptr<void> owner, TVLX_SOCKET& socket,
                                       __TVLX_MESSAGE_HEADER* buffer, size_t size) {
  if (buffer == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"buffer is not vaild.");
    return -1;
  }
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"stand-in: no tablet connection, message_id: %d not sent",
           buffer->message_id);
  return -1;
}
