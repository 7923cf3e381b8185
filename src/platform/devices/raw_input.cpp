/*
 * Presents the host's started HID nodes as raw-input devices and interface paths, and sends the
 * request that ties one to a monitor. Each call asks the host for its tree again through
 * hid_collections, so nothing is remembered between calls. Handles are computed from instance ids,
 * which lets a later call find the device without a table.
 */
#include "platform/devices/raw_input.h"

#include <algorithm>
#include <cctype>

#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"
#include "platform/display/display_configuration.h"

namespace tvlx::platform {
namespace {

constexpr char kHidInterfaceClass[] = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr char kNamePrefix[] = "\\\\?\\";

bool is_hid_collection(const DeviceNode& node) {
  // rfind from position 0 is a prefix test; nodes that are present but not started are left out.
  return node.instance_id.rfind("HID\\", 0) == 0 && (node.status & DN_STARTED) != 0;
}

// "HID\VID_1D02&PID_1715\03&0000" -> "\\?\HID#VID_1D02&PID_1715#03&0000#{...}".
std::string device_name_of(std::string instance) {
  std::replace(instance.begin(), instance.end(), '\\', '#');
  return kNamePrefix + instance + "#" + kHidInterfaceClass;
}

// FNV-1a of the instance: the same device keeps its handle while present.
uint64_t handle_of(const std::string& instance) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : instance) hash = (hash ^ c) * 16777619u;
  // Setting bit 32 keeps the handle from being 0 even for a zero hash; a hash of 1 gives
  // 0x100000004.
  return (uint64_t{hash} << 2) | 0x100000000ull;
}

std::vector<DeviceNode> hid_collections() {
  std::vector<DeviceNode> nodes = host_device_nodes();
  std::erase_if(nodes, [](const DeviceNode& n) { return !is_hid_collection(n); });
  // Ordering by instance id makes the lists independent of the order in which the host reports its
  // nodes.
  std::sort(nodes.begin(), nodes.end(),
            [](const DeviceNode& a, const DeviceNode& b) { return a.instance_id < b.instance_id; });
  return nodes;
}

}  // namespace

std::vector<RawInputDevice> raw_input_devices() {
  std::vector<RawInputDevice> devices;
  for (const DeviceNode& node : hid_collections())
    devices.push_back({handle_of(node.instance_id), device_name_of(node.instance_id)});
  return devices;
}

std::vector<std::string> hid_interface_paths() {
  std::vector<std::string> paths;
  for (const DeviceNode& node : hid_collections()) {
    std::string path = device_name_of(node.instance_id);
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    paths.push_back(std::move(path));
  }
  return paths;
}

bool map_input_device_to_monitor(uint64_t device, uint64_t monitor) {
  const uint32_t monitor_id = monitor_id_of(monitor);
  // Zero means no device or no monitor, and is refused before the host is asked.
  if (device == 0 || monitor_id == 0) return false;
  for (const DeviceNode& node : hid_collections()) {
    // The hash cannot be turned back into an id, so the handle of each present collection is
    // computed and compared.
    if (handle_of(node.instance_id) != device) continue;
    return host_control_query(host_root(), HOST_CONTROL_MAP_INPUT,
                              node.instance_id + "\t" + std::to_string(monitor_id))
        .has_value();
  }
  return false;
}

}  // namespace tvlx::platform
