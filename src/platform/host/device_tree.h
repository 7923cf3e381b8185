// The host's device tree: device nodes with their identity, status and
// problem code, below one root node, as the configuration manager shows it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/device_nodes.h"

namespace tvlx::host {

using platform::DeviceNode;

class DeviceTree {
 public:
  DeviceTree();
  // Adds a node below an existing parent; false for a duplicate id, an
  // unknown parent or a field that cannot be shown (tab or line break).
  bool add(DeviceNode node);
  // Removes the node and everything below it.
  void remove(const std::string& instance_id);
  void set_started(const std::string& instance_id, const std::string& service);
  void set_problem(const std::string& instance_id, uint32_t problem);
  std::optional<DeviceNode> find(const std::string& instance_id) const;
  // Every node, parents before children, siblings in creation order.
  std::vector<DeviceNode> snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<DeviceNode> nodes_;
};

}  // namespace tvlx::host
