/*
 * Lays the host's monitors out as one desktop and describes each of them three times: as device
 * settings, as a rectangle and as an active path. The entries at one index of the three lists
 * belong to the same monitor and share its device name. Monitor handles are computed from the
 * monitor id, so they convert back without a table.
 */
#include "platform/display/display_configuration.h"

#include <algorithm>

#include "platform/devices/host_control.h"
#include "platform/display/display_adapters.h"

namespace tvlx::platform {
namespace {

constexpr uint32_t kEdidIdsValid = 4;

// EDID bytes 8-9 (the manufacturer) and 10-11 (the product code), each
// read as a little-endian word, as the target name query reports them.
void edid_ids(const std::vector<uint8_t>& edid, DisplayPath& path) {
  // Index 11 is the last one read. Shorter data leaves both ids at 0 and the valid flag unset.
  if (edid.size() < 12) return;
  path.edid_manufacture_id = static_cast<uint16_t>(edid[8] | (edid[9] << 8));
  path.edid_product_code_id = static_cast<uint16_t>(edid[10] | (edid[11] << 8));
  path.name_flags |= kEdidIdsValid;
}

constexpr uint64_t kMonitorHandleBase = 0x10000;

}  // namespace

uint64_t monitor_handle_of(uint32_t monitor_id) { return kMonitorHandleBase + monitor_id; }

uint32_t monitor_id_of(uint64_t monitor_handle) {
  // The base itself would decode to id 0, which means no monitor, and the upper bound keeps the
  // cast from cutting a large handle down to some valid id. 0x10001 gives 1.
  if (monitor_handle <= kMonitorHandleBase || monitor_handle - kMonitorHandleBase > UINT32_MAX) return 0;
  return static_cast<uint32_t>(monitor_handle - kMonitorHandleBase);
}

DisplayConfiguration display_configuration() {
  DisplayConfiguration config;
  const auto monitors = host_monitors();
  const auto adapters = display_adapters();
  config.paths_valid = !monitors.empty();
  // The two lists come from separate host queries and may differ in length if a monitor comes or
  // goes in between; the shorter one bounds the index.
  const size_t count = std::min(monitors.size(), adapters.size());
  int32_t next_x = 0;
  for (size_t i = 0; i < count; ++i) {
    // The primary's width is needed first because the primary may stand anywhere in the list. With
    // widths 1280, 1920 (primary) and 800, the monitors get x = 1920, 0 and 3200.
    if (monitors[i].primary) next_x = static_cast<int32_t>(monitors[i].current.width);
  }
  for (size_t i = 0; i < count; ++i) {
    const MonitorInfo& m = monitors[i];
    DisplayDeviceSettings device;
    device.device_name = adapters[i].device.name;
    device.device_string = adapters[i].device.text;
    device.attached = true;
    device.primary = m.primary;
    device.settings_valid = true;
    device.width = m.current.width;
    device.height = m.current.height;
    if (!m.primary) {
      device.x = next_x;
      next_x += static_cast<int32_t>(m.current.width);
    }
    config.devices.push_back(device);

    config.monitors.push_back({device.device_name, device.x, device.y, device.x + static_cast<int32_t>(device.width),
                               device.y + static_cast<int32_t>(device.height), monitor_handle_of(m.id)});

    DisplayPath path;
    path.active = true;
    path.source_adapter = 0;
    path.source_id = static_cast<uint32_t>(i);
    path.source_device_name = device.device_name;
    path.target_id = m.id;
    path.output_technology = m.source == "indirect" ? kOutputTechnologyIndirectWired : kOutputTechnologyInternal;
    path.preferred_width = m.current.width;
    path.preferred_height = m.current.height;
    // The first mode marked preferred wins; without one the current size set above stands.
    for (const auto& mode : m.modes) {
      if (mode.preferred) {
        path.preferred_width = mode.width;
        path.preferred_height = mode.height;
        break;
      }
    }
    edid_ids(m.edid, path);
    config.paths.push_back(path);
  }
  return config;
}

}  // namespace tvlx::platform
