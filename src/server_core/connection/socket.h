// TVLX_SOCKET: the one stream connection type of the core (the usbmux link
// and the control and data connection of every route). Every operation on
// the underlying socket runs on the connection manager's I/O thread; the
// synchronous forms used by worker threads start the operation there and
// wait for it, with a time limit and interruption points, so the I/O thread
// itself never waits.
#pragma once

#include <atomic>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common/messages/message.h"

using TvlxStreamSocket = boost::asio::generic::stream_protocol::socket;
using TvlxStreamEndpoint = boost::asio::generic::stream_protocol::endpoint;

struct TVLX_SOCKET {
  // 0: a TCP connection; 1: a local stream (the usbmux daemon at a socket path).
  uint16_t kind = 0;
  // Whether a connection is held; written on the I/O thread.
  std::atomic<bool> open{false};
  // The connection, replaced by each connect; guards only the pointer.
  boost::mutex lock;
  std::shared_ptr<TvlxStreamSocket> socket;
  // I/O thread only: blocks waiting to be written, in order, and their bytes.
  std::deque<std::pair<__TVLX_MESSAGE_HEADER*, size_t>> pending;
  size_t pending_bytes = 0;
};

// Bytes a socket may hold queued for a peer that does not read; past them
// the connection is closed (its reader then sees the error).
constexpr size_t TVLX_SOCKET_MAX_QUEUED_BYTES = 4u << 20;

// The endpoint of an IPv4 address text and a port; false for a bad address.
bool tvlx_server_core_socket_tcp_endpoint(const std::string& address, uint16_t port, TvlxStreamEndpoint& out);

// Connects `socket` (closing what it held) within `timeout`. On failure
// `ec` holds the reason (timed_out when the limit passed); TCP connections
// get TCP_NODELAY. An interruption point.
int tvlx_server_core_socket_connect_endpoint(TVLX_SOCKET& socket, const TvlxStreamEndpoint& endpoint,
                                             std::chrono::milliseconds timeout, boost::system::error_code& ec);

// 127.0.0.1 connections to forwarded ports: 0 / -1.
int tvlx_server_core_socket_connect(TVLX_SOCKET& socket, const std::string& address, uint16_t port);

// Synchronous exchange of exactly `size` bytes within `timeout`: `size` or -1.
int tvlx_server_core_socket_send(TVLX_SOCKET& socket, const void* data, size_t size,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
int tvlx_server_core_socket_receive(TVLX_SOCKET& socket, void* data, size_t size,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Queues the whole buffer for sending. On 0 the buffer belongs to the send;
// on -1 it stays with the caller. `owner` lives until the write completes.
// A buffer that would take the queue past TVLX_SOCKET_MAX_QUEUED_BYTES is
// dropped and the connection closed.
int tvlx_server_core_socket_async_send(std::shared_ptr<void> owner, TVLX_SOCKET& socket,
                                       __TVLX_MESSAGE_HEADER* buffer, size_t size);

// Starts reading exactly `size` bytes into `buffer` on the I/O thread; the
// handler runs there. `owner` keeps the buffer's holder alive meanwhile.
using TvlxReadHandler = std::function<void(const boost::system::error_code& ec, size_t bytes)>;
void tvlx_server_core_socket_async_read(std::shared_ptr<void> owner, TVLX_SOCKET& socket, void* buffer,
                                        size_t size, TvlxReadHandler handler);

// Cancel, shut down and close, each when open; waits until done.
void tvlx_server_core_socket_close(TVLX_SOCKET& socket);
// The usbmux link's clean-up: logs, then closes.
void tvlx_server_core_socket_cleanup(TVLX_SOCKET& socket);
