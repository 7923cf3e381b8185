/*
 * Checks device nodes and converts lists of them to and from tab-separated lines. The writer
 * escapes nothing, so nodes have to pass the check first: a tab or line break inside a field would
 * shift or split what the reader sees. The reader tests the structure again and drops a line it
 * cannot parse while keeping the rest.
 */
#include "platform/devices/device_nodes.h"

#include <sstream>

#include "common/text/text_fields.h"

namespace tvlx::platform {
namespace {

bool showable(const std::string& field) {
  return field.size() <= 1024 && field.find_first_of("\t\r\n") == std::string::npos;
}


}  // namespace

bool device_node_showable(const DeviceNode& node) {
  // The reader skips a line with an empty first field, so a node without an instance id would be
  // lost.
  if (!showable(node.instance_id) || node.instance_id.empty() || !showable(node.parent_id) ||
      !showable(node.description) || !showable(node.setup_class) || !showable(node.service))
    return false;
  for (const auto& id : node.hardware_ids)
    if (!showable(id)) return false;
  for (const auto& id : node.compatible_ids)
    if (!showable(id)) return false;
  return node.hardware_ids.size() <= 64 && node.compatible_ids.size() <= 64;
}

std::string device_nodes_to_text(const std::vector<DeviceNode>& nodes) {
  std::ostringstream out;
  for (const auto& n : nodes) {
    out << n.instance_id << '\t' << n.parent_id << '\t' << n.status << '\t' << n.problem << '\t'
        << n.setup_class << '\t' << n.service << '\t' << n.description << '\t'
        << n.hardware_ids.size();
    for (const auto& id : n.hardware_ids) out << '\t' << id;
    for (const auto& id : n.compatible_ids) out << '\t' << id;
    out << '\n';
  }
  return out.str();
}

std::vector<DeviceNode> device_nodes_from_text(const std::string& text) {
  std::vector<DeviceNode> nodes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && nodes.size() < 4096) {
    const auto f = split_fields(line, '\t');
    if (f.size() < 8 || f[0].empty()) continue;
    DeviceNode n;
    n.instance_id = f[0];
    n.parent_id = f[1];
    try {
      n.status = static_cast<uint32_t>(std::stoul(f[2]));
      n.problem = static_cast<uint32_t>(std::stoul(f[3]));
      const size_t hardware = std::stoul(f[7]);
      // The count splits the fields after the eighth: 11 fields with a count of 2 give f[8] and
      // f[9] as hardware ids and f[10] as a compatible id. A larger count than fields present
      // would run past the end.
      if (hardware > f.size() - 8) continue;
      n.hardware_ids.assign(f.begin() + 8, f.begin() + 8 + static_cast<long>(hardware));
      n.compatible_ids.assign(f.begin() + 8 + static_cast<long>(hardware), f.end());
    } catch (const std::exception&) {
      // std::stoul throws on text that is no number or is too large; the half-filled node is
      // dropped.
      continue;
    }
    n.setup_class = f[4];
    n.service = f[5];
    n.description = f[6];
    nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace tvlx::platform
