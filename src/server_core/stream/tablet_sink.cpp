#include "server_core/stream/tablet_sink.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>

#include "common/log/logger.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/connection_manager.h"
#include "server_core/connection/socket.h"

namespace {
constexpr auto kSendTimeout = std::chrono::seconds(1);
// The I/O thread never blocks; a stopped one answers "nothing queued".
constexpr auto kBacklogTimeout = std::chrono::milliseconds(100);

__TVLX_CLIENT_TARGET* frame_target(__TVLX_CLIENT_CONTEXT& context) {
  const FrameRoute route = tvlx_frame_route(tvlx_server_core_client_get_target_state(context.usb_target),
                                            tvlx_server_core_client_get_target_state(context.wifi_target));
  if (route == FrameRoute::none) return nullptr;
  return route == FrameRoute::usb ? &context.usb_target : &context.wifi_target;
}
}  // namespace

size_t TabletFrameSink::backlog() {
  const ClientContextPtr context = context_.lock();
  const auto manager = tvlx_server_core_connection_manager();
  __TVLX_CLIENT_TARGET* target = context ? frame_target(*context) : nullptr;
  if (!target || !manager) return 0;
  std::shared_ptr<TvlxStreamSocket> socket;
  {
    boost::lock_guard<boost::mutex> guard(target->data_socket.lock);
    socket = target->data_socket.socket;
  }
  if (!socket) return 0;
  // Asked on the I/O thread, which alone opens and closes the socket. The
  // kernel's count: for a local socket what the peer has not read yet, for
  // TCP what the tablet has not acknowledged.
  auto queued = std::make_shared<std::promise<size_t>>();
  auto answer = queued->get_future();
  boost::asio::post(manager->io_context, [socket, queued] {
    int bytes = 0;
    const bool known = socket->is_open() && ioctl(socket->native_handle(), SIOCOUTQ, &bytes) == 0 && bytes > 0;
    queued->set_value(known ? static_cast<size_t>(bytes) : 0);
  });
  if (answer.wait_for(kBacklogTimeout) != std::future_status::ready) return 0;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return 0;  // the I/O thread stopped before it asked
  }
}

int TabletFrameSink::send(const uint8_t* message, size_t size) {
  constexpr const char* kName = "tvlx_proc_manager_transfer_frame_buffer";
  const ClientContextPtr context = context_.lock();
  if (!context) return -1;
  __TVLX_CLIENT_TARGET* route = frame_target(*context);
  if (route == nullptr) {
    TVLX_LOG_AS(kName, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"Has no connection");
    return -1;
  }
  __TVLX_CLIENT_TARGET& target = *route;
  int ret = -1;
  {
    boost::lock_guard<boost::mutex> guard(context->send_lock);
    ret = tvlx_server_core_socket_send(target.data_socket, message, size, kSendTimeout);
  }
  if (ret < 0) {
    TVLX_LOG_AS(kName, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"write packet header error, ret: %d", ret);
    tvlx_server_core_client_close_target_sockets(target);
  }
  return ret;
}
