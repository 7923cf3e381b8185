#include "platform/system/cursor.h"

namespace tvlx::platform {

std::optional<uint32_t> cursor_flags() { return kCursorShowing; }

uint32_t send_relative_moves(const std::vector<RelativeMove>& moves) {
  (void)moves;
  return 0;  // no input injection on this system
}

}  // namespace tvlx::platform
