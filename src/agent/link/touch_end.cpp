/*
 * Polls the cursor state and, on finding it suppressed, sends one batch of small relative moves.
 * The loop reaches the system only through the three callbacks it is given; the notification
 * handler fills them with the platform's functions.
 */
#include "agent/link/touch_end.h"

#include "common/log/logger.h"
#include "platform/system/clock.h"

namespace tvlx::agent {

std::vector<platform::RelativeMove> restore_cursor_after_touch(const CursorControl& control) {
  std::vector<platform::RelativeMove> moves(10);
  // Indexes 0 to 4 get dx 1 and 5 to 9 get dx -1, so the sum is 0.
  for (size_t i = 0; i < moves.size(); ++i) moves[i].dx = i < 5 ? 1 : -1;
  const char* name = "tvlx_server_agent_process_touch_end_notification";
  for (int attempt = 0; attempt < 10; ++attempt) {
    control.sleep(std::chrono::milliseconds(10));
    std::optional<uint32_t> flags = control.flags();
    if (!flags) {
      TVLX_LOG_AS(name, LOG_LEVEL_ERROR, LOG_TYPE_UI, L"GetCursorInfo Failed - 0x%x", 0u);
      continue;
    }
    // A hidden cursor may still change state, so this only uses up an attempt.
    if (*flags == platform::kCursorHidden) continue;
    if (*flags == platform::kCursorShowing) return {};
    if (*flags == platform::kCursorSuppressed) {
      uint32_t sent = control.send(moves);
      if (sent == 0) {
        TVLX_LOG_AS(name, LOG_LEVEL_ERROR, LOG_TYPE_UI, L"SendInput Failed - HRESULT : 0x%x, GetLastError : 0x%x", sent,
                    0u);
      }
      return moves;
    }
    TVLX_LOG_AS(name, LOG_LEVEL_ERROR, LOG_TYPE_UI, L"Unknown CursorInfo.flags : 0x%x", *flags);
  }
  return {};
}

}  // namespace tvlx::agent

// Runs on the caller's thread and can hold it for about 100 ms, ten sleeps of 10 ms.
void tvlx_server_agent_process_touch_end_notification() {
  tvlx::agent::restore_cursor_after_touch({[](std::chrono::milliseconds d) { tvlx::platform::sleep_for(d); },
                                           [] { return tvlx::platform::cursor_flags(); },
                                           [](const auto& moves) { return tvlx::platform::send_relative_moves(moves); }});
}
