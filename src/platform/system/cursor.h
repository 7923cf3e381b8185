// The mouse cursor, in place of GetCursorInfo and SendInput's relative
// moves. X11 never suppresses the pointer after pen or touch input, so the
// cursor here always reads as showing and no move is ever needed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tvlx::platform {

constexpr uint32_t kCursorHidden = 0;
constexpr uint32_t kCursorShowing = 1;
constexpr uint32_t kCursorSuppressed = 2;

// The cursor's flags; nothing when they cannot be read.
std::optional<uint32_t> cursor_flags();

struct RelativeMove {
  int dx = 0;
  int dy = 0;
};
// Moves the pointer by each step in turn; the number of moves made.
uint32_t send_relative_moves(const std::vector<RelativeMove>& moves);

}  // namespace tvlx::platform
