/*
 * Turns the host's monitor list into Windows-style display devices, pairing each monitor with an
 * adapter of its own. Names and keys carry the monitor's position in the list, counted from 1,
 * while the monitor's id string carries the host's own id, so a name can pass to another monitor
 * when the list changes.
 */
#include "platform/display/display_adapters.h"

#include <cstdio>

#include "platform/devices/host_control.h"

namespace tvlx::platform {

std::vector<DisplayAdapter> display_adapters() {
  std::vector<DisplayAdapter> adapters;
  const auto monitors = host_monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const MonitorInfo& m = monitors[i];
    const std::string number = std::to_string(i + 1);
    const bool indirect = m.source == "indirect";
    DisplayAdapter adapter;
    adapter.device.name = "\\\\.\\DISPLAY" + number;
    adapter.device.text = indirect ? "Indirect Display Adapter" : "Platform Host Display Adapter";
    adapter.device.id = indirect ? "ROOT\\DISPLAY\\INDIRECT" : "ROOT\\DISPLAY\\HOST";
    adapter.device.key = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\DISPLAY" + number;
    adapter.device.state_flags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (m.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    DisplayDevice monitor;
    monitor.name = adapter.device.name + "\\Monitor0";
    monitor.text = "Generic PnP Monitor";
    char vendor[4] = "DEF";
    if (m.edid.size() >= 10) {
      // Bytes 8 and 9 form a big-endian word of three five-bit letters in which 1 is A. 0x04 0x43
      // gives 0x0443, which splits into 1, 2, 3 and so "ABC". With fewer than 10 bytes "DEF"
      // stays.
      const unsigned id = (m.edid[8] << 8) | m.edid[9];
      vendor[0] = static_cast<char>('@' + ((id >> 10) & 0x1F));
      vendor[1] = static_cast<char>('@' + ((id >> 5) & 0x1F));
      vendor[2] = static_cast<char>('@' + (id & 0x1F));
    }
    monitor.id = std::string("MONITOR\\") + vendor + "\\" + std::to_string(m.id);
    monitor.key = adapter.device.key + "\\Monitor0";
    monitor.state_flags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
    adapter.monitors.push_back(std::move(monitor));
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

}  // namespace tvlx::platform
