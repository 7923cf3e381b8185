/*
 * Keeps the device tree as a flat vector of nodes that name their parent by id, with one lock
 * around each operation after construction. A node is appended only when its parent is already
 * present, which gives the parents-first order. Lookups scan the vector and hand out copies, so a
 * caller's node does not follow later changes.
 */
#include "platform/host/device_tree.h"

#include <algorithm>

namespace tvlx::host {

DeviceTree::DeviceTree() {
  DeviceNode root;
  root.instance_id = platform::kRootInstanceId;
  root.status = platform::DN_STARTED | platform::DN_DRIVER_LOADED;
  nodes_.push_back(root);
}

bool DeviceTree::add(DeviceNode node) {
  if (!platform::device_node_showable(node)) return false;
  std::lock_guard lock(lock_);
  const auto same = [&](const DeviceNode& n) { return n.instance_id == node.instance_id; };
  const auto parent = [&](const DeviceNode& n) { return n.instance_id == node.parent_id; };
  // Tested and appended under one hold of the lock, so two threads cannot add the same id.
  if (std::any_of(nodes_.begin(), nodes_.end(), same) ||
      std::none_of(nodes_.begin(), nodes_.end(), parent))
    return false;
  nodes_.push_back(std::move(node));
  return true;
}

void DeviceTree::remove(const std::string& instance_id) {
  std::lock_guard lock(lock_);
  // The list grows while it is walked: for A with child B and grandchild C it goes from A to A, B
  // to A, B, C. It is indexed because push_back can invalidate iterators.
  std::vector<std::string> doomed{instance_id};
  for (size_t i = 0; i < doomed.size(); ++i)
    for (const auto& n : nodes_)
      if (n.parent_id == doomed[i]) doomed.push_back(n.instance_id);
  std::erase_if(nodes_, [&](const DeviceNode& n) {
    // The root's id removes what is below it but not the root, which add needs as the first
    // parent.
    return n.instance_id != platform::kRootInstanceId &&
           std::find(doomed.begin(), doomed.end(), n.instance_id) != doomed.end();
  });
}

void DeviceTree::set_started(const std::string& instance_id, const std::string& service) {
  std::lock_guard lock(lock_);
  for (auto& n : nodes_)
    if (n.instance_id == instance_id) {
      n.service = service;
      n.status = platform::DN_STARTED | platform::DN_DRIVER_LOADED;
      n.problem = 0;
    }
}

void DeviceTree::set_problem(const std::string& instance_id, uint32_t problem) {
  std::lock_guard lock(lock_);
  for (auto& n : nodes_)
    if (n.instance_id == instance_id) {
      n.problem = problem;
      // A problem replaces the whole status, started flag included. Code 0 clears just the problem
      // flag; set_started brings the others back.
      n.status = problem != 0 ? platform::DN_HAS_PROBLEM : (n.status & ~platform::DN_HAS_PROBLEM);
    }
}

std::optional<DeviceNode> DeviceTree::find(const std::string& instance_id) const {
  std::lock_guard lock(lock_);
  for (const auto& n : nodes_)
    if (n.instance_id == instance_id) return n;
  return std::nullopt;
}

std::vector<DeviceNode> DeviceTree::snapshot() const {
  std::lock_guard lock(lock_);
  return nodes_;
}

}  // namespace tvlx::host
