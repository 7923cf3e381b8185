// What the host gives every driver it runs: its root folder, the device tree
// and the display topology.
#pragma once

#include <string>

#include "platform/system/guid.h"

#include "platform/host/device_tree.h"
#include "platform/host/display_topology.h"

namespace tvlx::host {

struct HostServices {
  std::string root;
  DeviceTree& tree;
  DisplayTopology& topology;
};

// Interface sockets are named after the device instance, in the class folder.
std::string interface_socket_path(const std::string& root, const platform::Guid& interface_class,
                                  const std::string& instance_id);

// One line to the host's trace (standard error when TVLX_HOST_TRACE is set).
void host_trace(const std::string& text);
// One line to standard error always: a failure the person running the host
// must see to mend it (a driver then fails with only a problem code).
void host_report(const std::string& text);

// A driver broke a rule of its framework (what the system's verifier would
// stop on): the report names the call and the host ends at once, so a test
// that started it sees a failed exit status.
[[noreturn]] void host_misuse(const char* call, const std::string& what);

}  // namespace tvlx::host
