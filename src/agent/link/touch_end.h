// After pen or touch input the system may leave the mouse cursor
// suppressed; at touch end the agent nudges the pointer five steps right
// and five back, which shows it again without moving it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/system/cursor.h"

namespace tvlx::agent {

struct CursorControl {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::optional<uint32_t>()> flags;
  std::function<uint32_t(const std::vector<platform::RelativeMove>&)> send;
};

// Up to ten looks 10 ms apart; the moves are sent once, and only while the
// cursor is suppressed. Returns the moves sent.
std::vector<platform::RelativeMove> restore_cursor_after_touch(const CursorControl& control);

}  // namespace tvlx::agent

// Notification 222, on the delivering core thread.
void tvlx_server_agent_process_touch_end_notification();
