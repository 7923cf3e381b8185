// The messages of the agent link between the agent program and the server
// core, as whole blocks (header included). Offsets count from the block's
// start. Text fields are UTF-16, NUL-terminated within the array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/messages/message.h"
#include "common/messages/message_records.h"

// Alert codes of the service-error notification.
#define TVLX_ALERT_VIRTUAL_DISPLAY_MISSING u"A0030001"
#define TVLX_ALERT_VIRTUAL_HID_MISSING u"A0030002"

// Frame buffer the capture library writes into: 7680 x 4320 x 4 + 64 KiB.
constexpr size_t TVLX_CAPTURE_BUFFER_SIZE = 0x7EA0000;
static_assert(TVLX_CAPTURE_BUFFER_SIZE == 7680u * 4320u * 4u + 65536u);
// The picture's pixels start here in that buffer.
constexpr size_t TVLX_CAPTURE_PICTURE_OFFSET = 1257;

// The longest side of a picture the stream serves (the buffer's 8K width;
// portrait pictures turn it).
constexpr uint32_t TVLX_CAPTURE_MAX_SIDE = 7680;

// Whether the stream serves a width x height picture: each side within the
// longest, and its 4-byte pixels within the frame buffer. Every stage sized
// from the picture (capture, conversion, frame message) serves that much, so
// nothing larger is started or offered.
constexpr bool tvlx_capture_picture_fits(uint64_t width, uint64_t height) {
  return width != 0 && height != 0 && width <= TVLX_CAPTURE_MAX_SIDE && height <= TVLX_CAPTURE_MAX_SIDE &&
         TVLX_CAPTURE_PICTURE_OFFSET + width * height * 4 <= TVLX_CAPTURE_BUFFER_SIZE;
}
static_assert(tvlx_capture_picture_fits(7680, 4320) && tvlx_capture_picture_fits(4320, 7680));

// Analytics items the core sends to the tablets.
enum : uint16_t {
  TVLX_ANALYTICS_ITEM_FRAME_RATE = 1,
  TVLX_ANALYTICS_ITEM_DISPLAY_SCALING = 2,
};

#pragma pack(push, 1)

// 10, core -> agent.
struct TVLX_AGENT_DISPLAY_CHANGED_NOTIFICATION {
  __TVLX_MESSAGE_HEADER header;
  TVLX_DISPLAY_LIST display_list;
  uint16_t client_app_type;
};
static_assert(sizeof(TVLX_AGENT_DISPLAY_CHANGED_NOTIFICATION) == 12447);
static_assert(offsetof(TVLX_AGENT_DISPLAY_CHANGED_NOTIFICATION, client_app_type) == 12445);

// 200, core -> agent.
struct TVLX_AGENT_CONNECT_STATUS_NOTIFICATION {
  __TVLX_MESSAGE_HEADER header;
  uint16_t connect_status;  // 1 connected, 2 disconnected
  TVLX_CLIENT_INFO client_info;
  uint32_t client_count;
  uint16_t display_scaling;
  uint16_t frame_rate;
};
static_assert(sizeof(TVLX_AGENT_CONNECT_STATUS_NOTIFICATION) == 808);
static_assert(offsetof(TVLX_AGENT_CONNECT_STATUS_NOTIFICATION, client_info) == 22);
static_assert(offsetof(TVLX_AGENT_CONNECT_STATUS_NOTIFICATION, client_count) == 800);
static_assert(offsetof(TVLX_AGENT_CONNECT_STATUS_NOTIFICATION, frame_rate) == 806);

// 203 response.
struct TVLX_AGENT_GET_CLIENT_INFO_RESPONSE {
  __TVLX_MESSAGE_HEADER header;
  TVLX_CLIENT_INFO client_info;
};
static_assert(sizeof(TVLX_AGENT_GET_CLIENT_INFO_RESPONSE) == 798);

// 205, core -> agent.
struct TVLX_AGENT_AMDS_STATE_NOTIFICATION {
  __TVLX_MESSAGE_HEADER header;
  uint16_t state;  // 1 online, 2 offline
};
static_assert(sizeof(TVLX_AGENT_AMDS_STATE_NOTIFICATION) == 22);

// 206 request.
struct TVLX_AGENT_SET_DISPLAY_REQUEST {
  __TVLX_MESSAGE_HEADER header;
  char16_t client_uuid[128];
  char16_t display_name[256];
};
static_assert(sizeof(TVLX_AGENT_SET_DISPLAY_REQUEST) == 788);
static_assert(offsetof(TVLX_AGENT_SET_DISPLAY_REQUEST, display_name) == 276);

// 207 and 208 requests: the u16 is display_scaling or frame_rate.
struct TVLX_AGENT_CLIENT_VALUE_REQUEST {
  __TVLX_MESSAGE_HEADER header;
  char16_t client_uuid[128];
  uint16_t value;
};
static_assert(sizeof(TVLX_AGENT_CLIENT_VALUE_REQUEST) == 278);
static_assert(offsetof(TVLX_AGENT_CLIENT_VALUE_REQUEST, value) == 276);

// 209 and 211 requests, 211 response.
struct TVLX_AGENT_CLIENT_UUID_MESSAGE {
  __TVLX_MESSAGE_HEADER header;
  char16_t client_uuid[128];
};
static_assert(sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE) == 276);

// 209 response.
struct TVLX_AGENT_GET_DISPLAY_LIST_RESPONSE {
  __TVLX_MESSAGE_HEADER header;
  TVLX_DISPLAY_LIST display_list;
  uint16_t frame_rate;
  uint16_t display_scaling;
};
static_assert(sizeof(TVLX_AGENT_GET_DISPLAY_LIST_RESPONSE) == 12449);
static_assert(offsetof(TVLX_AGENT_GET_DISPLAY_LIST_RESPONSE, frame_rate) == 12445);
static_assert(offsetof(TVLX_AGENT_GET_DISPLAY_LIST_RESPONSE, display_scaling) == 12447);

// 210, core -> agent.
struct TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION {
  __TVLX_MESSAGE_HEADER header;
  TVLX_CLIENT_INFO client_info;
  uint16_t usb_state;
  uint16_t wifi_state;
};
static_assert(sizeof(TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION) == 802);
static_assert(offsetof(TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION, usb_state) == 798);

// 212 request: the 256 bytes at 20 are not read.
struct TVLX_AGENT_SET_AUTO_START_REQUEST {
  __TVLX_MESSAGE_HEADER header;
  uint8_t unused[256];
  uint16_t auto_start;
};
static_assert(sizeof(TVLX_AGENT_SET_AUTO_START_REQUEST) == 278);
static_assert(offsetof(TVLX_AGENT_SET_AUTO_START_REQUEST, auto_start) == 276);

// 214 request and response.
struct TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_REQUEST {
  __TVLX_MESSAGE_HEADER header;
  uint16_t client_app_type;
};
static_assert(sizeof(TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_REQUEST) == 22);
struct TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_RESPONSE {
  __TVLX_MESSAGE_HEADER header;
  uint8_t available;
};
static_assert(sizeof(TVLX_AGENT_GET_VIRTUAL_DISPLAY_AVAILABLE_RESPONSE) == 21);

// 223, core -> agent.
struct TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION {
  __TVLX_MESSAGE_HEADER header;
  uint32_t device_changed;  // number of client contexts
};
static_assert(sizeof(TVLX_AGENT_DEVICE_CHANGED_NOTIFICATION) == 24);

// 401 and 402, core -> agent.
struct TVLX_AGENT_SERVICE_ERROR_NOTIFICATION {
  __TVLX_MESSAGE_HEADER header;
  char16_t alert_code[18];
};
static_assert(sizeof(TVLX_AGENT_SERVICE_ERROR_NOTIFICATION) == 56);

// 317, core -> agent, synchronous.
struct TVLX_START_CAPTURE_REQUEST {
  __TVLX_MESSAGE_HEADER header;
  char16_t display_name[256];
  uint32_t width;
  uint32_t height;
  uint16_t frame_rate;
};
static_assert(sizeof(TVLX_START_CAPTURE_REQUEST) == 542);
static_assert(offsetof(TVLX_START_CAPTURE_REQUEST, width) == 532);
static_assert(offsetof(TVLX_START_CAPTURE_REQUEST, frame_rate) == 540);

// 314, core -> agent, synchronous. The frame-buffer address is a full
// 64-bit pointer (the link never leaves the process), which moves the
// fields after it 4 bytes on: 551 bytes instead of 547.
struct TVLX_DISPLAY_BUFFER_REQUEST {
  __TVLX_MESSAGE_HEADER header;
  char16_t display_name[256];
  uint8_t reserved;
  uint64_t buffer;  // TVLX_CAPTURE_BUFFER_SIZE bytes owned by the capture thread
  uint32_t width;
  uint32_t height;
  uint16_t orientation;
};
static_assert(sizeof(TVLX_DISPLAY_BUFFER_REQUEST) == 551);
static_assert(offsetof(TVLX_DISPLAY_BUFFER_REQUEST, buffer) == 533);
static_assert(offsetof(TVLX_DISPLAY_BUFFER_REQUEST, width) == 541);
static_assert(offsetof(TVLX_DISPLAY_BUFFER_REQUEST, orientation) == 549);

// 318, core -> agent, synchronous.
struct TVLX_STOP_CAPTURE_REQUEST {
  __TVLX_MESSAGE_HEADER header;
  char16_t display_name[256];
};
static_assert(sizeof(TVLX_STOP_CAPTURE_REQUEST) == 532);

// Response to 317 and 318: a bare header with the result in message_reserved.
using TVLX_CAPTURE_RESPONSE = __TVLX_MESSAGE_HEADER;

// Body of the display-buffer response.
struct TVLX_DISPLAY_BUFFER_FRAME_INFO {
  uint8_t reserved[16];
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;
  uint32_t reserved2;
};
static_assert(sizeof(TVLX_DISPLAY_BUFFER_FRAME_INFO) == 36);

struct TVLX_DISPLAY_BUFFER_RESPONSE {
  __TVLX_MESSAGE_HEADER header;
  TVLX_DISPLAY_BUFFER_FRAME_INFO frame_info;
};
static_assert(sizeof(TVLX_DISPLAY_BUFFER_RESPONSE) == 56);
static_assert(offsetof(TVLX_DISPLAY_BUFFER_RESPONSE, frame_info) + 16 == 36);

// Analytics record (body of id 14): u16 item, u32 length, then the value.
struct TVLX_ANALYTICS_RECORD {
  uint16_t item;
  uint32_t length;
};
static_assert(sizeof(TVLX_ANALYTICS_RECORD) == 6);

#pragma pack(pop)

// The agent program's export, found by the core in its own process. For the
// capture requests the result is the response block's address (0 for none).
// The core's message export: handles and frees one agent message.
extern "C" {
typedef intptr_t (*tvlx_agent_process_message_fn)(__TVLX_MESSAGE_HEADER* message);
typedef int (*tvlx_core_process_message_fn)(__TVLX_MESSAGE_HEADER* message);
}
