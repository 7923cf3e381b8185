// The monitors of the host's display topology, and their text form on the
// host's control socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

struct MonitorMode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refresh = 0;  // Hz
  bool preferred = false;
};

struct MonitorInfo {
  uint32_t id = 0;           // target id, stable while the monitor exists
  std::string source;        // "x11" (the X11 display), "default" (configured) or "indirect" (a driver's monitor)
  bool primary = false;
  MonitorMode current;       // the active mode
  std::vector<MonitorMode> modes;
  std::vector<uint8_t> edid;  // empty when the monitor has none
  uint64_t frames = 0;        // frames the driver took from its swap chain
};

// Lines "monitor\t<id>\t<source>\t<w>\t<h>\t<hz>\t<primary>\t<frames>\t<edid hex>"
// each followed by its "mode\t<id>\t<w>\t<h>\t<hz>\t<preferred>" lines.
std::string monitors_to_text(const std::vector<MonitorInfo>& monitors);
std::vector<MonitorInfo> monitors_from_text(const std::string& text);

}  // namespace tvlx::platform
