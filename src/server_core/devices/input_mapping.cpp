/*
 * Converts a tablet position into the position on the display that shows the tablet's picture,
 * both on a 0..32767 scale. The entry function settles the effective scaling mode, picks the
 * target whose size counts, and hands over to the aspect-fit or the one-to-one formula. Both
 * formulas end in the same clamp, so a mapped coordinate stays within the scale.
 */
#include "server_core/devices/input_mapping.h"

#include <algorithm>
#include <cmath>

#include "common/log/logger.h"

namespace {

constexpr float K = TVLX_INPUT_RANGE_MAX;
constexpr int8_t kClone = 2;

// Clamps before narrowing: 33000 becomes 32767 and -5 becomes 0, where a bare cast to 16 bits
// could not keep the value in range.
uint16_t to_range(double value) {
  // A picture larger than the display would map outside the range.
  return static_cast<uint16_t>(std::clamp(value, 0.0, double(TVLX_INPUT_RANGE_MAX)));
}

// Squeezes the full range into the centred band of the tablet's aspect.
InputPosition aspect_fit(InputPosition p, float aw, float ah, float W, float H) {
  if (W / H > aw / ah) {
    // The display is wider than the tablet, so only x moves. For a 1600x1200 tablet on 1920x1080
    // the band is 1440 pixels, or 24575.25 units; x = 0 maps to 4096 and x = 32767 to 28671.
    const float band = (H / ah * aw) * K / W;
    p.x = to_range(std::lround(float(p.x) * aw / K / aw * band + (K - band) * 0.5f));
  } else {
    // Equal shapes also land here; the band is then the full range and y keeps its value apart
    // from rounding.
    const float band = (W / aw * ah) * K / H;
    p.y = to_range(std::lround(float(p.y) * ah / K / ah * band + (K - band) * 0.5f));
  }
  return p;
}

// The tablet's pixels onto the display's pixels, centred.
InputPosition one_to_one(InputPosition p, float aw, float ah, float W, float H) {
  // Works from the centre outwards: with a 1600 wide tablet on a 1920 wide display, x = 0 gives
  // pixel 160, which becomes 2730. A 2560 wide tablet gives pixel -320, which the clamp turns into
  // 0.
  const float fx = W * 0.5f + (float(p.x) * aw / K - aw * 0.5f);
  const float fy = H * 0.5f + (float(p.y) * ah / K - ah * 0.5f);
  p.x = to_range(std::floor(double(fx / W) * double(K)));
  p.y = to_range(std::floor(double(fy / H) * double(K)));
  return p;
}

}  // namespace

DisplaySize tvlx_input_display_size(const TVLX_DISPLAY_INFO& display) {
  // The count comes from the record, so it is capped at the array's size before it drives the
  // loop.
  const uint32_t count = std::min<uint32_t>(uint32_t{display.target_info_count}, TVLX_MAX_DISPLAY_TARGETS);
  if (count > 1) {
    for (uint32_t i = 0; i < count; ++i) {
      if (display.targets[i].is_virtual != 0) return {display.targets[i].prefered_width, display.targets[i].preferred_height};
    }
  }
  return {display.targets[0].prefered_width, display.targets[0].preferred_height};
}

InputPosition update_input_position(const TVLX_DISPLAY_INFO& display, uint16_t display_scaling, int8_t topology_mode,
                                    InputPosition position) {
  uint16_t mode = display_scaling;
  // This override comes before the test for full scaling, so even a client that asked for full
  // gets aspect fit here.
  if (display.target_info_count > 1 && display.virtual_display == 1 && topology_mode != kClone) {
    mode = TVLX_DISPLAY_SCALING_ASPECT_FIT;
  }
  if (mode == TVLX_DISPLAY_SCALING_FULL) return position;
  if (mode != TVLX_DISPLAY_SCALING_ASPECT_FIT && mode != TVLX_DISPLAY_SCALING_ONE_TO_ONE) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_HID, L"display_scaling: %d, unknown scaling mode; no change", display_scaling);
    return position;
  }
  // The origin is passed through unmapped; aspect fit would otherwise move it to the edge of the
  // band.
  if (position.x == 0 && position.y == 0) return position;
  const DisplaySize size = tvlx_input_display_size(display);
  // Without both sizes there is no shape to map to.
  if (display.aw == 0 || display.ah == 0 || size.width == 0 || size.height == 0) return position;
  const float aw = float(display.aw);
  const float ah = float(display.ah);
  const float W = float(size.width);
  const float H = float(size.height);
  return mode == TVLX_DISPLAY_SCALING_ASPECT_FIT ? aspect_fit(position, aw, ah, W, H)
                                                 : one_to_one(position, aw, ah, W, H);
}
