// Ids, result codes, ports and enumerations of the tablet protocol: the
// messages the PC and the tablet app exchange on a route's control and data
// connections. Every message is a __TVLX_MESSAGE_HEADER and its body.
#pragma once

#include <cstdint>

#include "common/messages/message.h"

// Message ids of the tablet link (10 and 14 are in common/messages/message.h).
enum : uint16_t {
  TVLX_MESSAGE_ID_CONNECT_PORT = 1,
  TVLX_MESSAGE_ID_SET_CLIENT_INFO = 2,
  TVLX_MESSAGE_ID_SET_STYLUS_INFO = 3,
  TVLX_MESSAGE_ID_GET_STYLUS_BOUNDARY_INFO = 4,
  TVLX_MESSAGE_ID_GET_TOUCH_BOUNDARY_INFO = 5,
  TVLX_MESSAGE_ID_GET_DISPLAY_LIST = 6,
  TVLX_MESSAGE_ID_START_DISPLAY = 7,
  TVLX_MESSAGE_ID_KEEP_ALIVE = 8,
  TVLX_MESSAGE_ID_CONNECT_COMPLETE = 9,
  TVLX_MESSAGE_ID_CLIENT_FRAME_TIMING = 12,
  TVLX_MESSAGE_ID_SERVER_ENV_INFO = 13,
  TVLX_MESSAGE_ID_GET_ENCODE_MODE = 20,
  TVLX_MESSAGE_ID_SET_ENCODE_MODE = 21,
  TVLX_MESSAGE_ID_STOP_DISPLAY = 24,
  TVLX_MESSAGE_ID_GET_VIRTUAL_DISPLAY = 25,
  TVLX_MESSAGE_ID_SET_VIRTUAL_DISPLAY = 26,
  TVLX_MESSAGE_ID_GET_NETWORK_KEY = 27,
  TVLX_MESSAGE_ID_STYLUS_EVENT = 100,
  TVLX_MESSAGE_ID_TOUCH_EVENT = 101,
  TVLX_MESSAGE_ID_FRAME_DATA = 102,
  TVLX_MESSAGE_ID_KEYBOARD_EVENT = 103,
};

// Result codes in message_reserved of the PC's answers.
enum : uint32_t {
  TVLX_RESULT_SUCCESS = 0,
  TVLX_ERROR_VIRTUAL_DISPLAY_STATE = 9,
  TVLX_ERROR_MESSAGE_VER_MOBILE_LOW = 11,
  TVLX_ERROR_MESSAGE_VER_MOBILE_HIGH = 12,
  TVLX_ERROR_OTHER_CLIENT_CONNECTED = 31,
  TVLX_ERROR_CREATE_CODEC_CONTEXT = 108,
  TVLX_ERROR_NETWORK_KEY_GENERATED = 1001,
};

// Encoder bits exchanged with ids 20 and 21.
enum : uint32_t {
  TVLX_ENCODE_MODE_MPEG2 = 1,
  TVLX_ENCODE_MODE_MPEG4 = 2,
  TVLX_ENCODE_MODE_OPENH264 = 4,
  TVLX_ENCODE_MODE_X264 = 8,
  TVLX_ENCODE_MODE_QSV = 16,
  TVLX_ENCODE_MODE_NVENC = 32,
  TVLX_ENCODE_MODE_AMF = 64,
};

// Codec kind of a frame message (id 102).
enum : uint16_t {
  TVLX_CODEC_KIND_MPEG2 = 1,
  TVLX_CODEC_KIND_MPEG4 = 2,
  TVLX_CODEC_KIND_H264 = 3,
};

// TCP ports of the tablet app.
enum : uint16_t {
  TVLX_TABLET_USB_CONTROL_PORT = 53112,   // device port, reached through usbmux
  TVLX_TABLET_WIFI_CONTROL_PORT = 53113,  // service address
  TVLX_TABLET_WIFI_DATA_PORT = 53837,     // service address
};

// The PC reads each connection's message into a 1024-byte buffer: the
// header and at most this many body bytes.
constexpr uint32_t TVLX_TABLET_MAX_BODY = 1004;
