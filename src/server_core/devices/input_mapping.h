// Mapping the tablet's pen and touch positions (0..32767) onto the display
// being shown, by the client's display-scaling mode. Pure functions.
#pragma once

#include <cstdint>

#include "common/messages/message_records.h"

enum : uint16_t {
  TVLX_DISPLAY_SCALING_FULL = 0,
  TVLX_DISPLAY_SCALING_ASPECT_FIT = 1,
  TVLX_DISPLAY_SCALING_ONE_TO_ONE = 2,
};

constexpr uint16_t TVLX_INPUT_RANGE_MAX = 32767;

struct InputPosition {
  uint16_t x;
  uint16_t y;
};

struct DisplaySize {
  uint32_t width;
  uint32_t height;
};

// The display's size for mapping: with several targets the first virtual
// target's preferred mode, else the first target's.
DisplaySize tvlx_input_display_size(const TVLX_DISPLAY_INFO& display);

// The position mapped for the display the client shows (its picture is aw x
// ah). A virtual display with several targets outside clone mode always
// uses aspect fit.
InputPosition update_input_position(const TVLX_DISPLAY_INFO& display, uint16_t display_scaling, int8_t topology_mode,
                                    InputPosition position);
