// The platform host's own control socket: queries of its device tree and
// display topology, and the request to stop. Same framing as a device
// interface; every answer is text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_nodes.h"
#include "platform/display_monitors.h"

namespace tvlx::platform {

constexpr uint32_t HOST_CONTROL_QUERY_DEVICES = 0x00EE0000;
constexpr uint32_t HOST_CONTROL_QUERY_MONITORS = 0x00EE0004;
constexpr uint32_t HOST_CONTROL_STOP = 0x00EE0008;
// Input: a device instance id. Powers that device down and up again.
constexpr uint32_t HOST_CONTROL_POWER_CYCLE = 0x00EE000C;
// The test interface: per HID child "child\t<instance>\t<armed transfers>",
// its "descriptor\t<instance>\t<device|configuration|report>\t<hex>" lines, and
// the reports children delivered, oldest first: "report\t<instance>\t<hex>".
constexpr uint32_t HOST_CONTROL_QUERY_TEST = 0x00EE0010;

// Nothing when no host answers at this root or the request fails.
std::optional<std::string> host_control_query(const std::string& root, uint32_t code,
                                              const std::string& input = {});

// The device tree of the running host. With no host running only the root
// node exists, as on a system where none of these devices is installed.
std::vector<DeviceNode> host_device_nodes();
// The monitors of the running host's topology; none without a host.
std::vector<MonitorInfo> host_monitors();

}  // namespace tvlx::platform
