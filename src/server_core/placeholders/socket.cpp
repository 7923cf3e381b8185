#include "server_core/connection/socket.h"

#include "common/log/logger.h"

int tvlx_server_core_socket_async_send(std::shared_ptr<void> owner, TVLX_SOCKET& socket,
                                       __TVLX_MESSAGE_HEADER* buffer, size_t size) {
  if (buffer == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"buffer is not vaild.");
    return -1;
  }
  if (!socket.open) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"client socket closed.");
    return -1;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_SOCKET, L"stand-in: message_id: %d dropped, no sockets yet",
           buffer->message_id);
  tvlx_message_free(buffer);
  return 0;
}
