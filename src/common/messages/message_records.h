// Packed records shared by the core, the agent and the tablet protocol:
// the tablet's client information and the display list.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// With one-byte packing, client_name_length lands at 258, which is not a multiple of 4. Copy such
// fields out rather than pointing at them as ordinary integers.
struct TVLX_CLIENT_INFO {
  uint16_t client_app_type;
  char16_t client_uuid[128];
  uint32_t client_name_length;
  char16_t client_name[256];
  uint32_t ip_address;  // IPv4
};
static_assert(sizeof(TVLX_CLIENT_INFO) == 778);
static_assert(offsetof(TVLX_CLIENT_INFO, client_uuid) == 2);
static_assert(offsetof(TVLX_CLIENT_INFO, client_name_length) == 258);
static_assert(offsetof(TVLX_CLIENT_INFO, client_name) == 262);
static_assert(offsetof(TVLX_CLIENT_INFO, ip_address) == 774);

// EDID manufacturer id of this system's virtual monitor.
constexpr uint16_t TVLX_VIRTUAL_EDID_MANUFACTURE_ID = 0xFE79;

struct TVLX_DISPLAY_TARGET_INFO {
  uint32_t is_virtual;  // 1 when edid_manufacture_id is the virtual monitor's
  uint32_t scaling;
  uint32_t ouput_technology;
  uint32_t prefered_width;
  uint32_t preferred_height;
  uint16_t edid_manufacture_id;
  uint16_t edid_product_code_id;
  uint32_t device_name_flags;
};
static_assert(sizeof(TVLX_DISPLAY_TARGET_INFO) == 28);
static_assert(offsetof(TVLX_DISPLAY_TARGET_INFO, edid_manufacture_id) == 20);
static_assert(offsetof(TVLX_DISPLAY_TARGET_INFO, device_name_flags) == 24);

// These capacities are part of the message layout. A sixth target would lengthen each display from
// 1242 to 1270 bytes and the list from 12425 to 12705, and the size checks below would stop the
// build.
constexpr size_t TVLX_MAX_DISPLAY_TARGETS = 5;
constexpr size_t TVLX_MAX_DISPLAYS = 10;

// The 2-byte rotation at 20 puts aw at 22, so the 4-byte fields after it are off their natural
// alignment.
struct TVLX_DISPLAY_INFO {
  int32_t px;
  int32_t py;
  uint32_t width;
  uint32_t height;
  uint32_t pixelbytes;
  int16_t rotation;
  uint32_t aw;
  uint32_t ah;
  uint32_t sw;
  uint32_t sh;
  uint32_t primary;
  uint32_t display_name_length;
  char16_t display_name[256];
  uint32_t display_desc_length;
  char16_t display_desc[256];
  uint32_t selected;
  uint32_t virtual_display;
  uint64_t monitor;  // monitor handle, meaningful on this PC only
  // Bound this by TVLX_MAX_DISPLAY_TARGETS before using it to index targets.
  uint32_t target_info_count;
  TVLX_DISPLAY_TARGET_INFO targets[TVLX_MAX_DISPLAY_TARGETS];
  uint8_t reserved[8];
};
static_assert(sizeof(TVLX_DISPLAY_INFO) == 1242);
static_assert(offsetof(TVLX_DISPLAY_INFO, rotation) == 20);
static_assert(offsetof(TVLX_DISPLAY_INFO, aw) == 22);
static_assert(offsetof(TVLX_DISPLAY_INFO, primary) == 38);
static_assert(offsetof(TVLX_DISPLAY_INFO, display_name) == 46);
static_assert(offsetof(TVLX_DISPLAY_INFO, display_desc_length) == 558);
static_assert(offsetof(TVLX_DISPLAY_INFO, display_desc) == 562);
static_assert(offsetof(TVLX_DISPLAY_INFO, selected) == 1074);
static_assert(offsetof(TVLX_DISPLAY_INFO, monitor) == 1082);
static_assert(offsetof(TVLX_DISPLAY_INFO, target_info_count) == 1090);
static_assert(offsetof(TVLX_DISPLAY_INFO, targets) == 1094);
static_assert(offsetof(TVLX_DISPLAY_INFO, reserved) == 1234);

// All ten slots travel whatever the count says. The display-changed message is therefore always 20
// + 12425 + 2 = 12447 bytes.
struct TVLX_DISPLAY_LIST {
  int16_t display_state;
  int8_t topology_mode;
  uint8_t topology_path_count;
  // One byte can say up to 255 but the array holds ten, so a reader has to bound it first.
  uint8_t display_info_count;
  TVLX_DISPLAY_INFO display_info[TVLX_MAX_DISPLAYS];
};
static_assert(sizeof(TVLX_DISPLAY_LIST) == 12425);
static_assert(offsetof(TVLX_DISPLAY_LIST, display_info) == 5);

#pragma pack(pop)
