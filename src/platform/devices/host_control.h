// The platform host's own control socket: queries of its device tree and
// display topology, and the request to stop. Same framing as a device
// interface; every answer is text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/device_nodes.h"
#include "platform/devices/nt_status.h"
#include "platform/display/display_monitors.h"

namespace tvlx::platform {

constexpr uint32_t HOST_CONTROL_QUERY_DEVICES = 0x00EE0000;
constexpr uint32_t HOST_CONTROL_QUERY_MONITORS = 0x00EE0004;
constexpr uint32_t HOST_CONTROL_STOP = 0x00EE0008;
// Input: a device instance id. Powers that device down and up again.
constexpr uint32_t HOST_CONTROL_POWER_CYCLE = 0x00EE000C;
// Test interface of the HID bus: every child's recorded transfers, one per
// line (instance, kind, requested length, hex bytes).
constexpr uint32_t HOST_CONTROL_HID_RECORDS = 0x00EE0010;
// Input "<serial> 0|1": the HID class driver stops or resumes reading that child.
constexpr uint32_t HOST_CONTROL_HID_READING = 0x00EE0014;
// Input "<minor> <guid> <item> <size> [hex]": one WMI request to each bus;
// answers "<status> <information> <hex>" per bus.
constexpr uint32_t HOST_CONTROL_HID_WMI = 0x00EE0018;
// Input: a hardware id. Starts the store's root devices of that id that do
// not run yet (a driver was just installed for them); answers one line
// "<instance>\t<problem>" per device tried.
constexpr uint32_t HOST_CONTROL_START_DEVICES = 0x00EE001C;
// Input: a device instance id. Removes a root device: its driver stops and
// its node goes with everything below it.
constexpr uint32_t HOST_CONTROL_REMOVE_DEVICE = 0x00EE0020;
// The system takes the virtual monitor's swap chain away and assigns a new
// one, as a mode change does.
constexpr uint32_t HOST_CONTROL_REASSIGN_SWAP_CHAIN = 0x00EE0024;
// Input "<HID device instance>\t<monitor id>": the system places that pen or
// touch device's input on the monitor. STATUS_INVALID_PARAMETER when either
// is not present.
constexpr uint32_t HOST_CONTROL_MAP_INPUT = 0x00EE0028;
// The input devices placed on a monitor, one "<HID device instance>\t<monitor
// id>" line each; monitors that left are not listed.
constexpr uint32_t HOST_CONTROL_QUERY_INPUT_MAPPING = 0x00EE002C;
// Input "<monitor id> <x> <y> <width> <height> <rrggbb>": something is drawn
// on the desktop of an indirect display driver's monitor (as a window
// would be), which gives its swap chain a new frame.
constexpr uint32_t HOST_CONTROL_PAINT_MONITOR = 0x00EE0030;
// Input "<monitor id> <width> <height> <hz>": the system switches the monitor
// to that mode of its list, as a display settings change does (a rate of 0
// keeps the current rate where the monitor has that size at it, else takes
// the first mode of that size). STATUS_NOT_SUPPORTED for a mode the monitor
// does not have, STATUS_NO_SUCH_DEVICE when the monitor is not there.
constexpr uint32_t HOST_CONTROL_SET_MONITOR_MODE = 0x00EE0034;

// Nothing when no host answers at this root or the request fails.
std::optional<std::string> host_control_query(const std::string& root, uint32_t code,
                                              const std::string& input = {});
// The status the host completed the request with; nothing when no host
// answers at this root within `wait`. For requests whose failures differ.
std::optional<NtStatus> host_control_status(const std::string& root, uint32_t code, const std::string& input = {},
                                           std::chrono::milliseconds wait = std::chrono::seconds(5));

// The device tree of the running host. With no host running only the root
// node exists, as on a system where none of these devices is installed.
std::vector<DeviceNode> host_device_nodes();
// The monitors of the running host's topology; none without a host.
std::vector<MonitorInfo> host_monitors();

}  // namespace tvlx::platform
