// TVLX_SOCKET: one TCP connection of a tablet route. Only what the agent
// link needs is here; the connection manager's socket wrapper fills it in.
#pragma once

#include <cstddef>
#include <memory>

#include "common/messages/message.h"

struct TVLX_SOCKET {
  bool open = false;
};

// Queues the whole buffer for sending. On 0 the buffer belongs to the send;
// on -1 it stays with the caller. `owner` lives until the write completes.
int tvlx_server_core_socket_async_send(std::shared_ptr<void> owner, TVLX_SOCKET& socket,
                                       __TVLX_MESSAGE_HEADER* buffer, size_t size);
