// Bodies of the tablet messages, packed and little-endian, offsets from the
// start of the body. TVLX_CLIENT_INFO and TVLX_DISPLAY_LIST are shared with
// the agent link (common/messages/message_records.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/messages/message_records.h"
#include "common/tablet_protocol/tablet_ids.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire records are read in place");

#pragma pack(push, 1)

// 1: where the data connection goes. Only port is used, on the usbmux route.
struct TVLX_DATA_PORT_INFO {
  uint32_t address;
  uint32_t connect_type;
  uint32_t port;
};
static_assert(sizeof(TVLX_DATA_PORT_INFO) == 12);
static_assert(offsetof(TVLX_DATA_PORT_INFO, port) == 8);

// 3.
struct TVLX_STYLUS_INFO {
  double max_pressure;
  uint8_t attribute;
  uint16_t unused;
  char16_t manufacture_name[128];
  uint32_t manufacture_name_length;
  char16_t name[128];
  uint32_t name_length;
  uint8_t reserved;
};
static_assert(sizeof(TVLX_STYLUS_INFO) == 532);
static_assert(offsetof(TVLX_STYLUS_INFO, attribute) == 8);
static_assert(offsetof(TVLX_STYLUS_INFO, manufacture_name) == 11);
static_assert(offsetof(TVLX_STYLUS_INFO, manufacture_name_length) == 267);
static_assert(offsetof(TVLX_STYLUS_INFO, name) == 271);
static_assert(offsetof(TVLX_STYLUS_INFO, name_length) == 527);
static_assert(offsetof(TVLX_STYLUS_INFO, reserved) == 531);

// Answer to 4: the pen's ranges, without twist.
struct TVLX_STYLUS_RANGE {
  uint16_t x_min;
  uint16_t y_min;
  uint16_t pressure_min;
  uint16_t x_tilt_min;
  uint16_t y_tilt_min;
  uint16_t x_max;
  uint16_t y_max;
  uint16_t pressure_max;
  uint16_t x_tilt_max;
  uint16_t y_tilt_max;
};
static_assert(sizeof(TVLX_STYLUS_RANGE) == 20);
static_assert(offsetof(TVLX_STYLUS_RANGE, x_max) == 10);

// Answer to 5: the touch screen's ranges, as the HID library gives them.
struct TVLX_TOUCH_RANGE {
  uint8_t contact_id_min;
  uint8_t contact_id_max;
  uint16_t x_min;
  uint16_t x_max;
  uint16_t y_min;
  uint16_t y_max;
  uint8_t active_contact_cnt_min;
  uint8_t active_contact_cnt_max;
};
static_assert(sizeof(TVLX_TOUCH_RANGE) == 12);
static_assert(offsetof(TVLX_TOUCH_RANGE, active_contact_cnt_min) == 10);

// Answer to 7: u32 extradata size, then the encoder's extradata.
struct TVLX_START_DISPLAY_ANSWER {
  uint32_t extradata_size;
};
static_assert(sizeof(TVLX_START_DISPLAY_ANSWER) == 4);

// 12: the third and fourth are the tablet's per-frame times in ms.
struct TVLX_CLIENT_FRAME_TIMING {
  uint32_t timing[4];
};
static_assert(sizeof(TVLX_CLIENT_FRAME_TIMING) == 16);

// 13, PC -> tablet.
struct TVLX_SERVER_ENV_INFO {
  char16_t os_version[128];
  uint32_t os_version_length;
  char16_t locale_name[85];
  uint32_t locale_name_length;
  char16_t product_version[64];
  uint32_t product_version_length;
  char16_t cpu_name[128];
  uint32_t cpu_name_length;
  char16_t memory[32];
  uint32_t memory_length;
  char16_t server_uuid[37];
  uint32_t server_uuid_length;
  uint32_t one;  // always 1
};
static_assert(sizeof(TVLX_SERVER_ENV_INFO) == 976);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, os_version_length) == 256);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, locale_name) == 260);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, locale_name_length) == 430);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, product_version) == 434);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, product_version_length) == 562);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, cpu_name) == 566);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, cpu_name_length) == 822);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, memory) == 826);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, memory_length) == 890);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, server_uuid) == 894);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, server_uuid_length) == 968);
static_assert(offsetof(TVLX_SERVER_ENV_INFO, one) == 972);

// 14: the analytics record is TVLX_ANALYTICS_RECORD of common/messages/agent_messages.h.

// 20 answer and 21 request.
struct TVLX_ENCODE_MODE {
  uint32_t encode_mode;
};
static_assert(sizeof(TVLX_ENCODE_MODE) == 4);

struct TVLX_VIRTUAL_DISPLAY_RESOLUTION {
  uint32_t width;
  uint32_t height;
  uint32_t preferred;
};
static_assert(sizeof(TVLX_VIRTUAL_DISPLAY_RESOLUTION) == 12);

constexpr uint32_t TVLX_MAX_VIRTUAL_DISPLAY_RESOLUTIONS = 10;

// 25 answer and 26 request.
struct TVLX_VIRTUAL_DISPLAY_INFO {
  uint8_t unused[4];
  uint8_t connect_state;
  uint32_t resolution_count;
  TVLX_VIRTUAL_DISPLAY_RESOLUTION resolutions[TVLX_MAX_VIRTUAL_DISPLAY_RESOLUTIONS];
};
static_assert(sizeof(TVLX_VIRTUAL_DISPLAY_INFO) == 129);
static_assert(offsetof(TVLX_VIRTUAL_DISPLAY_INFO, connect_state) == 4);
static_assert(offsetof(TVLX_VIRTUAL_DISPLAY_INFO, resolution_count) == 5);
static_assert(offsetof(TVLX_VIRTUAL_DISPLAY_INFO, resolutions) == 9);

// 27 request and answer.
struct TVLX_NETWORK_KEY {
  uint32_t network_key;
  uint16_t client_app_type;  // 0 in the PC's answer
};
static_assert(sizeof(TVLX_NETWORK_KEY) == 6);

// 100.
struct TVLX_STYLUS_EVENT {
  uint16_t phase;
  uint8_t attr;
  uint16_t x;
  uint16_t y;
  uint16_t pressure;
  int16_t tilt_x;
  int16_t tilt_y;
  uint8_t extra[3];
};
static_assert(sizeof(TVLX_STYLUS_EVENT) == 16);
static_assert(offsetof(TVLX_STYLUS_EVENT, x) == 3);
static_assert(offsetof(TVLX_STYLUS_EVENT, tilt_x) == 9);
static_assert(offsetof(TVLX_STYLUS_EVENT, extra) == 13);

struct TVLX_TOUCH_CONTACT {
  uint16_t phase;
  uint8_t touch_bits;  // 0x01 tip switch, 0x02 in range, 0x04 confidence
  uint8_t contact_id;
  uint16_t x;
  uint16_t y;
};
static_assert(sizeof(TVLX_TOUCH_CONTACT) == 8);

// 101.
struct TVLX_TOUCH_EVENT {
  uint8_t contact_count;
  TVLX_TOUCH_CONTACT contacts[2];
};
static_assert(sizeof(TVLX_TOUCH_EVENT) == 17);
static_assert(offsetof(TVLX_TOUCH_EVENT, contacts) == 1);

// 103.
struct TVLX_KEYBOARD_EVENT {
  uint8_t modifiers;
  uint8_t reserved;
  uint8_t keys[6];
  uint8_t release_all;
};
static_assert(sizeof(TVLX_KEYBOARD_EVENT) == 9);

// 102: this head, then the packet bytes.
struct TVLX_FRAME_DATA {
  uint16_t codec_kind;
  uint32_t one;  // always 1
  uint32_t packet_size;
};
static_assert(sizeof(TVLX_FRAME_DATA) == 10);
static_assert(offsetof(TVLX_FRAME_DATA, packet_size) == 6);

#pragma pack(pop)
