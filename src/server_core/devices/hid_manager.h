// The virtual HID manager: the HID client library loaded at run time, the
// virtual pen's and touch screen's ranges, and the tablet's input passed on.
#pragma once

#include <cstdint>

#include "hid_client/hnvhidbus_contract.h"
#include "hid_client/hnvhidbuslib.h"
#include "platform/process/dynamic_library.h"

// The library's file, beside the core.
#define TVLX_HID_LIBRARY_FILE "libTavolinex_vhidbuslib.so"

#pragma pack(push, 1)
// The pen's ranges without twist: the body of the stylus-boundary answer.
struct TVLX_STYLUS_BOUNDARY {
  uint16_t x_min, y_min, pressure_min;
  int16_t x_tilt_min, y_tilt_min;
  uint16_t x_max, y_max, pressure_max;
  int16_t x_tilt_max, y_tilt_max;
};
#pragma pack(pop)
static_assert(sizeof(TVLX_STYLUS_BOUNDARY) == 20);

// Result codes of the manager (0 success).
enum : int {
  TVLX_HID_RESULT_MONITOR_NOT_FOUND = 9,
  TVLX_HID_RESULT_LOAD_FAILED = 13,
  TVLX_HID_RESULT_NO_FUNCTION = 14,
  TVLX_HID_RESULT_CALL_FAILED = 15,
  TVLX_HID_RESULT_NULL_RECORD = 16,
  TVLX_HID_RESULT_NO_CONNECTION_MANAGER = 17,
};

// The library is unloaded when the last holder lets the manager go, so a
// transfer that copied the manager never runs unmapped code.
struct __HID_MANAGER {
  __HID_MANAGER() = default;
  __HID_MANAGER(const __HID_MANAGER&) = delete;
  __HID_MANAGER& operator=(const __HID_MANAGER&) = delete;
  ~__HID_MANAGER() {
    if (library != nullptr) tvlx::platform::free_library(library);
  }

  uint8_t valid = 1;
  tvlx::platform::LibraryHandle library = nullptr;
  decltype(&hnvhidbuslib_init) pfn_init = nullptr;
  decltype(&hnvhidbuslib_cleanup) pfn_cleanup = nullptr;
  decltype(&hnvhidbuslib_hid_transfer_stylus_input) pfn_transfer_stylus = nullptr;
  decltype(&hnvhidbuslib_hid_transfer_touch_input) pfn_transfer_touch = nullptr;
  decltype(&hnvhidbuslib_hid_transfer_keyboard_input) pfn_transfer_keyboard = nullptr;
  decltype(&hnvhidbuslib_hid_get_stylus_boundary_infomation) pfn_stylus_boundary = nullptr;
  decltype(&hnvhidbuslib_hid_get_touch_boundary_infomation) pfn_touch_boundary = nullptr;
  TVLX_STYLUS_BOUNDARY stylus_ranges{};
  HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO touch_ranges{};
};

int tvlx_server_core_hid_manager_init();
void tvlx_server_core_hid_manager_cleanup();
int tvlx_server_core_hid_manager_set_library_functions(__HID_MANAGER& manager);
int tvlx_server_core_hid_manager_hnvhidbuslib_get_stylus_boundary(TVLX_STYLUS_BOUNDARY* record);
int tvlx_server_core_hid_manager_hnvhidbuslib_get_touch_boundary(HNVHIDBUSLIB_TOUCH_BOUNDARY_INFO* record);
// The stylus body: phase-free record of the pen (attr, x, y, pressure, tilts).
int tvlx_server_core_hid_manager_hnvhidbuslib_transfer_stylus_input(const HNVHIDBUSLIB_STYLUS_INPUT* input,
                                                                    uint16_t client_app_type);
int tvlx_server_core_hid_manager_hnvhidbuslib_transfer_touch_input(const HNVHIDBUSLIB_TOUCH_INPUT* input,
                                                                   uint16_t client_app_type);
int tvlx_server_core_hid_manager_hnvhidbuslib_transfer_keyboard_input(const HNVHIDBUSLIB_KEYBOARD_INPUT* input);
