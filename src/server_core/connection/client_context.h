// The per-tablet client context: its routes, their states and sockets, and
// the tablet's settings kept in memory.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "common/messages/message_records.h"
#include "display_client/tvlx_idd_contract.h"
#include "server_core/connection/socket.h"

enum : uint16_t {
  TVLX_CLIENT_TYPE_USBMUX = 0x1,
  TVLX_CLIENT_TYPE_ADB = 0x2,
  TVLX_CLIENT_TYPE_WIFI = 0x4,
};

enum __TVLX_CLIENT_TARGET_TYPE : uint16_t {
  TVLX_CLIENT_TARGET_TYPE_USB = 1,
  TVLX_CLIENT_TARGET_TYPE_WIFI = 2,
};

enum : uint16_t {
  TVLX_CLIENT_STATE_NONE = 0,
  TVLX_CLIENT_STATE_READY = 1,
  TVLX_CLIENT_STATE_CONNECTING = 2,
  TVLX_CLIENT_STATE_CONTROL_CONNECTED = 3,
  TVLX_CLIENT_STATE_KEY_EXCHANGED = 4,
  TVLX_CLIENT_STATE_CONNECTED = 5,
  TVLX_CLIENT_STATE_DISCONNECTED = 6,
};

// One route of a tablet.
struct __TVLX_CLIENT_TARGET {
  uint16_t state = TVLX_CLIENT_STATE_NONE;  // under state_lock
  boost::mutex state_lock;
  TVLX_SOCKET control_socket;
  TVLX_SOCKET data_socket;
};

constexpr int16_t TVLX_DEFAULT_FRAME_RATE = 120;
// Rates above 1000 would make the frame interval (1000 / rate ms) zero.
constexpr int16_t TVLX_MAX_FRAME_RATE = 1000;

struct __TVLX_CLIENT_CONTEXT {
  uint32_t client_id = 0;
  uint16_t client_type = 0;
  __TVLX_CLIENT_TARGET usb_target;
  __TVLX_CLIENT_TARGET wifi_target;
  TVLX_CLIENT_INFO client_info{};
  char16_t client_current_display_name[256]{};
  uint16_t display_scaling = 0;
  int16_t frame_rate = TVLX_DEFAULT_FRAME_RATE;
  uint32_t frame_interval = 1000 / TVLX_DEFAULT_FRAME_RATE;
  uint32_t frame_interval_us = (1000 / TVLX_DEFAULT_FRAME_RATE) * 1000;
  uint32_t right_click_detect_time = 1000;
  // The tablet's last virtual-display resolutions, to plug the monitor in again.
  TVLX_IDD_RESOLUTION_LIST virtual_display_resolutions{};
};

using ClientContextPtr = std::shared_ptr<__TVLX_CLIENT_CONTEXT>;

// A new context with the next client id of the connection manager.
ClientContextPtr tvlx_server_core_client_context_create();
// The client's uuid as text (up to its NUL).
std::u16string tvlx_server_core_client_uuid(const __TVLX_CLIENT_CONTEXT& context);

uint16_t tvlx_server_core_client_get_target_state(__TVLX_CLIENT_TARGET& target);
void tvlx_server_core_client_set_target_state(__TVLX_CLIENT_TARGET& target, uint16_t state);
// Copies the name (at most 255 UTF-16 characters, NUL-terminated). Setters
// never save: the caller saves the client's settings.
void tvlx_server_core_client_set_current_display_name(__TVLX_CLIENT_CONTEXT& context, const char16_t* name);
// Whether a frame interval exists for the rate: 1 to TVLX_MAX_FRAME_RATE.
bool tvlx_server_core_client_frame_rate_valid(long long frame_rate);
// Sets the frame rate and the two intervals derived from it; a rate that is
// not valid changes nothing.
void tvlx_server_core_client_set_frame_rate(__TVLX_CLIENT_CONTEXT& context, int16_t frame_rate);
