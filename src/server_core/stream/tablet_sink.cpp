#include "server_core/stream/tablet_sink.h"

#include <chrono>

#include "common/log/logger.h"
#include "server_core/connection/client_target.h"
#include "server_core/connection/socket.h"

namespace {
constexpr auto kSendTimeout = std::chrono::seconds(1);
}  // namespace

int TabletFrameSink::send(const uint8_t* message, size_t size) {
  constexpr const char* kName = "tvlx_proc_manager_transfer_frame_buffer";
  const ClientContextPtr context = context_.lock();
  if (!context) return -1;
  const FrameRoute route = tvlx_frame_route(tvlx_server_core_client_get_target_state(context->usb_target),
                                            tvlx_server_core_client_get_target_state(context->wifi_target));
  if (route == FrameRoute::none) {
    TVLX_LOG_AS(kName, LOG_LEVEL_ERROR, LOG_TYPE_SOCKET, L"Has no connection");
    return -1;
  }
  __TVLX_CLIENT_TARGET& target = route == FrameRoute::usb ? context->usb_target : context->wifi_target;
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
