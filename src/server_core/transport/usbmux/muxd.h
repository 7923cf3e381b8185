// The usbmux transport: the long-lived link to the usbmux daemon (Apple
// Mobile Device Service) that listens for attached iPads, and the Connect
// exchange that turns a new connection into a stream to the app on one.
#pragma once

#include <cstdint>
#include <string>

#include "common/plist/plist.h"
#include "common/usbmux/usbmux_packet.h"
#include "server_core/connection/connection_manager.h"

// States of the usbmux link as tvlx_server_core_muxd_get_amds_state gives them.
enum : uint16_t {
  TVLX_AMDS_STATE_ONLINE = 1,
  TVLX_AMDS_STATE_OFFLINE = 2,
};

// usbmux result numbers the core tells apart.
enum : int64_t {
  TVLX_USBMUX_RESULT_OK = 0,
  TVLX_USBMUX_RESULT_BAD_DEVICE = 2,
  TVLX_USBMUX_RESULT_CONNECTION_REFUSED = 3,
  TVLX_USBMUX_RESULT_DEVICE_NOT_WORKING = 10001,
  TVLX_USBMUX_RESULT_USB_FATAL = 10002,
};

void tvlx_server_core_muxd_start();
void tvlx_server_core_muxd_start_amds_connect_thread(const ConnectionManagerPtr& manager);
void tvlx_server_core_muxd_stop_amds_connect_thread(const ConnectionManagerPtr& manager);
uint16_t tvlx_server_core_muxd_get_amds_state();

// Connects to the daemon: 0, or 2 with the reason in `ec`.
int tvlx_server_core_muxd_connect(TVLX_SOCKET& socket, boost::system::error_code& ec);
// The same, logging a failure: the form of the per-route connect threads.
int tvlx_server_core_muxd_connect_with_options(TVLX_SOCKET& socket);

int tvlx_server_core_muxd_send_packet(TVLX_SOCKET& socket, uint32_t message_type, uint32_t tag, const void* payload,
                                      size_t size);
// Reads one reply. A Result is reported with type 1 and its Number in `number`.
int tvlx_server_core_muxd_receive_packet(TVLX_SOCKET& socket, TVLX_USBMUX_HEADER& header, int64_t& number);
int tvlx_server_core_muxd_send_listen_cmd(const ConnectionManagerPtr& manager);
// Sends Connect for the context's device and `port` on `socket`: 0 when the
// daemon accepted it (the socket then carries the app's stream), else -1
// with the daemon's Number in `number` (-1 when there was none).
int tvlx_server_core_muxd_send_connect_cmd(const ClientContextPtr& context, TVLX_SOCKET& socket, uint16_t port,
                                           int64_t& number);
// The log text of a Connect result.
std::wstring tvlx_server_core_muxd_connect_result_text(int64_t number);

void tvlx_server_core_muxd_msg_plist_handler(const uint8_t* payload, size_t size);
void tvlx_server_core_device_attached_handler(const Plist::dictionary_type& event);
void tvlx_server_core_device_detached_handler(const Plist::dictionary_type& event);
