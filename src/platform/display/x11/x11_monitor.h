// The mode of this machine's X11 display, as RandR reports it: what the
// platform host takes as its configured monitor where a display is present.
#pragma once

#include <optional>

#include "platform/display/display_monitors.h"

namespace tvlx::platform {

// The current mode of the primary output (else the first output that shows
// something) of the display $DISPLAY names; nothing when there is no
// display or RandR answers nothing usable.
std::optional<MonitorMode> x11_primary_mode();

}  // namespace tvlx::platform
