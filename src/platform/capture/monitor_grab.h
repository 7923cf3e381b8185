// Grabs of a monitor an indirect display driver brought in: the picture the
// system composed for it (platform/display/monitor_surface.h), in place of
// the graphics capture session of that monitor.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/capture/screen_grab.h"

namespace tvlx::platform {

// Nothing when the host shows no picture for that monitor (no such monitor,
// not an indirect one, or no host).
std::unique_ptr<ScreenGrab> open_monitor_grab(uint32_t monitor_id);

}  // namespace tvlx::platform
