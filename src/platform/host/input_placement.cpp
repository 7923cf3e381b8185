/*
 * Parses and checks a request that ties an input device to a monitor, keeps the result in a map
 * under a lock, and lists the pairs whose device and monitor both still exist.
 */
#include "platform/host/input_placement.h"

#include <algorithm>

namespace tvlx::host {
namespace {

bool monitor_present(const DisplayTopology& topology, uint32_t id) {
  const auto monitors = topology.snapshot();
  return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorInfo& m) { return m.id == id; });
}

}  // namespace

platform::NtStatus InputPlacement::assign(const std::string& request) {
  const size_t tab = request.find('\t');
  if (tab == std::string::npos) return platform::STATUS_INVALID_PARAMETER;
  const std::string instance = request.substr(0, tab);
  const std::string number = request.substr(tab + 1);
  // Nine digits at most keep the number within 32 bits: 999999999 fits, and stoul cannot throw.
  if (number.empty() || number.size() > 9 || !std::all_of(number.begin(), number.end(), ::isdigit))
    return platform::STATUS_INVALID_PARAMETER;
  const auto monitor = static_cast<uint32_t>(std::stoul(number));
  const auto node = tree_.find(instance);
  if (!node || node->instance_id.rfind("HID\\", 0) != 0 || (node->status & platform::DN_STARTED) == 0 ||
      !monitor_present(topology_, monitor))
    return platform::STATUS_INVALID_PARAMETER;
  std::lock_guard lock(lock_);
  monitor_of_[instance] = monitor;
  return platform::STATUS_SUCCESS;
}

std::string InputPlacement::text() const {
  std::map<std::string, uint32_t> copy;
  {
    // Copied so that the topology and tree lookups run without the lock.
    std::lock_guard lock(lock_);
    copy = monitor_of_;
  }
  std::string text;
  for (const auto& [instance, monitor] : copy) {
    // Lapsed pairs are skipped, not erased, so one shows again if its monitor id returns.
    if (!monitor_present(topology_, monitor) || !tree_.find(instance)) continue;
    text += instance + "\t" + std::to_string(monitor) + "\n";
  }
  return text;
}

}  // namespace tvlx::host
