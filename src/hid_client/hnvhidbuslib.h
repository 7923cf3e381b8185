// The virtual HID client library's API: the core's input records for the
// pen, touch screen and keyboard, the fixed logical ranges of the virtual
// devices, and the seven exports (C linkage). Records are packed little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
  HNVHIDBUSLIB_SUCCESS = 0,
  HNVHIDBUSLIB_ERROR_OPEN_FAILED = -2,
  HNVHIDBUSLIB_ERROR_IOCTL_FAILED = -3,
  HNVHIDBUSLIB_ERROR_NOT_OPENED = -5,
  HNVHIDBUSLIB_ERROR_TYPE_MISMATCH = -6,
  HNVHIDBUSLIB_ERROR_NULL_BUFFER = -7,
};

#pragma pack(push, 1)

struct HNVHIDBUSLIB_STYLUS_INPUT {
  uint8_t attr;  // the pen bits of the stylus report
  uint16_t x_pos;
  uint16_t y_pos;
  uint16_t pressure;
  uint16_t twist;  // before the tilts here; after them in the report
  int16_t x_tilt;
  int16_t y_tilt;
};

// The touch report without its report id, byte for byte.
struct HNVHIDBUSLIB_TOUCH_INPUT {
  uint8_t t1_attr;
  uint8_t t1_contact_id;
  uint16_t t1_x_pos;
  uint16_t t1_y_pos;
  uint8_t t2_attr;
  uint8_t t2_contact_id;
  uint16_t t2_x_pos;
  uint16_t t2_y_pos;
  uint8_t active_contact_cnt;
};

struct HNVHIDBUSLIB_KEYBOARD_INPUT {
  uint8_t report[8];  // a complete keyboard report
  uint8_t release_all;
};

struct HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO {
  uint16_t x_min;
  uint16_t y_min;
  uint16_t pressure_min;
  uint16_t twist_min;
  int16_t x_tilt_min;
  int16_t y_tilt_min;
  uint16_t x_max;
  uint16_t y_max;
  uint16_t pressure_max;
  uint16_t twist_max;
  int16_t x_tilt_max;
  int16_t y_tilt_max;
};

struct HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO {
  uint8_t contact_id_min;
  uint8_t contact_id_max;
  uint16_t x_min;
  uint16_t x_max;
  uint16_t y_min;
  uint16_t y_max;
  uint8_t active_contact_cnt_min;
  uint8_t active_contact_cnt_max;
};

#pragma pack(pop)

static_assert(sizeof(HNVHIDBUSLIB_STYLUS_INPUT) == 13);
static_assert(offsetof(HNVHIDBUSLIB_STYLUS_INPUT, twist) == 7);
static_assert(offsetof(HNVHIDBUSLIB_STYLUS_INPUT, y_tilt) == 11);
static_assert(sizeof(HNVHIDBUSLIB_TOUCH_INPUT) == 13);
static_assert(offsetof(HNVHIDBUSLIB_TOUCH_INPUT, t2_attr) == 6);
static_assert(offsetof(HNVHIDBUSLIB_TOUCH_INPUT, active_contact_cnt) == 12);
static_assert(sizeof(HNVHIDBUSLIB_KEYBOARD_INPUT) == 9);
static_assert(sizeof(HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO) == 24);
static_assert(offsetof(HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO, x_max) == 12);
static_assert(sizeof(HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO) == 12);
static_assert(offsetof(HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO, active_contact_cnt_min) == 10);

#define HNVHIDBUSLIB_API extern "C" __attribute__((visibility("default")))

HNVHIDBUSLIB_API int hnvhidbuslib_init();
HNVHIDBUSLIB_API int hnvhidbuslib_cleanup();
HNVHIDBUSLIB_API int hnvhidbuslib_hid_transfer_stylus_input(int type, const HNVHIDBUSLIB_STYLUS_INPUT* input);
HNVHIDBUSLIB_API int hnvhidbuslib_hid_transfer_touch_input(int type, const HNVHIDBUSLIB_TOUCH_INPUT* input);
HNVHIDBUSLIB_API int hnvhidbuslib_hid_transfer_keyboard_input(int type, const HNVHIDBUSLIB_KEYBOARD_INPUT* input);
HNVHIDBUSLIB_API int hnvhidbuslib_hid_get_stylus_boundary_infomation(HNVHIDBUSLIB_STYLUS_BOUNDARY_INFO* info);
HNVHIDBUSLIB_API int hnvhidbuslib_hid_get_touch_boundary_infomation(HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO* info);
