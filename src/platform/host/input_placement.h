// Which monitor the system places each pen or touch device's input on: the
// assignment the raw-input display mapping makes. A device not assigned
// goes wherever the system likes; an assignment to a monitor that left
// lapses with it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/devices/nt_status.h"
#include "platform/host/device_tree.h"
#include "platform/host/display_topology.h"

namespace tvlx::host {

class InputPlacement {
 public:
  InputPlacement(const DeviceTree& tree, const DisplayTopology& topology) : tree_(tree), topology_(topology) {}

  // "<HID device instance>\t<monitor id>": STATUS_INVALID_PARAMETER unless
  // the device is a started HID collection and the monitor is present.
  platform::NtStatus assign(const std::string& request);
  // "<HID device instance>\t<monitor id>" lines of the present monitors.
  std::string text() const;

 private:
  const DeviceTree& tree_;
  const DisplayTopology& topology_;
  mutable std::mutex lock_;
  std::map<std::string, uint32_t> monitor_of_;
};

}  // namespace tvlx::host
