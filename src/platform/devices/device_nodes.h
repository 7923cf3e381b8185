// Device nodes as the configuration manager shows them, and their text form
// on the host's control socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

// Status flags and problem numbers as the configuration manager reports them.
constexpr uint32_t DN_DRIVER_LOADED = 0x00000002;
constexpr uint32_t DN_STARTED = 0x00000008;
constexpr uint32_t DN_HAS_PROBLEM = 0x00000400;
constexpr uint32_t CM_PROB_FAILED_START = 10;
constexpr uint32_t CM_PROB_DISABLED = 22;
constexpr uint32_t CM_PROB_FAILED_INSTALL = 28;
constexpr uint32_t CM_PROB_FAILED_ADD = 31;

constexpr char kRootInstanceId[] = "HTREE\\ROOT\\0";

struct DeviceNode {
  std::string instance_id;
  std::string parent_id;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  std::string description;
  std::string setup_class;
  std::string service;
  uint32_t status = 0;
  uint32_t problem = 0;
};

// Fields hold no tab or line break and stay bounded.
bool device_node_showable(const DeviceNode& node);

// One node per line: instance, parent, status, problem, class, service,
// description, hardware-id count, hardware ids..., compatible ids...,
// fields separated by tabs.
std::string device_nodes_to_text(const std::vector<DeviceNode>& nodes);
// Reads the text form back; malformed lines are skipped.
std::vector<DeviceNode> device_nodes_from_text(const std::string& text);

}  // namespace tvlx::platform
