// tvlx_hostctl: a person's view of the platform host and its driver store.
//   tvlx_hostctl [--root FOLDER] COMMAND ...
//   devices                       the device tree
//   monitors                      the display topology
//   edid ID                       the EDID of a monitor, as binary on stdout
//   hid                           the HID children's recorded transfers: descriptors and reports
//   input-mapping                 which monitor each pen or touch device's input goes to
//   paint ID X Y W H RRGGBB       draws a rectangle on an indirect monitor's desktop (a new frame)
//   mode ID WIDTH HEIGHT [HZ]     switches a monitor to a mode of its list
//   stop                          stops the host
//   power-cycle INSTANCE          powers a device down and up again
//   install SERVICE MODULE FRAMEWORK HARDWARE_ID DESCRIPTION CLASS [VERSION]
//   add-device HARDWARE_ID        creates a root device (read at the next host start)
//   remove-device HARDWARE_ID
//   disable INSTANCE | enable INSTANCE
//   root                          makes the host's root a private folder of this user and prints it
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/driver_store.h"
#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"

namespace {

using namespace tvlx::platform;

int usage() {
  std::fprintf(stderr,
               "usage: tvlx_hostctl [--root FOLDER] devices | monitors | edid ID | hid | input-mapping |\n"
               "       paint ID X Y W H RRGGBB | mode ID WIDTH HEIGHT [HZ] | stop |\n"
               "       power-cycle INSTANCE | install SERVICE MODULE FRAMEWORK HARDWARE_ID DESCRIPTION CLASS [VERSION] |\n"
               "       add-device HARDWARE_ID | remove-device HARDWARE_ID | disable INSTANCE | enable INSTANCE | root\n");
  return 2;
}

// The scripts write into the root before any host runs: by the host's own
// rule (this user's folder, 0700, never a link) and the host's own default,
// so a name shared by every user is never written through.
int prepare_root(const std::string& root) {
  if (!create_private_folder(root)) {
    std::fprintf(stderr, "tvlx_hostctl: %s is a link, someone else's or cannot be made: not a private folder of this user\n",
                 root.c_str());
    return 1;
  }
  std::printf("%s\n", root.c_str());
  return 0;
}

int print_devices(const std::string& root) {
  const auto text = host_control_query(root, HOST_CONTROL_QUERY_DEVICES);
  if (!text) {
    std::fprintf(stderr, "no host runs on %s\n", root.c_str());
    return 1;
  }
  const auto nodes = device_nodes_from_text(*text);
  for (const auto& node : nodes) {
    int depth = 0;
    for (std::string parent = node.parent_id; !parent.empty() && depth < 16; ++depth) {
      std::string next;
      for (const auto& n : nodes)
        if (n.instance_id == parent) next = n.parent_id;
      parent = next;
    }
    std::printf("%*s%s", depth * 2, "", node.instance_id.c_str());
    if (!node.description.empty()) std::printf("  \"%s\"", node.description.c_str());
    for (const auto& id : node.hardware_ids) std::printf("  [%s]", id.c_str());
    if (!node.service.empty()) std::printf("  service=%s", node.service.c_str());
    std::printf("  %s", node.problem != 0 ? "problem" : (node.status & DN_STARTED) ? "started" : "stopped");
    if (node.problem != 0) std::printf(" %u", node.problem);
    std::printf("\n");
  }
  return 0;
}

int print_monitors(const std::string& root) {
  const auto text = host_control_query(root, HOST_CONTROL_QUERY_MONITORS);
  if (!text) {
    std::fprintf(stderr, "no host runs on %s\n", root.c_str());
    return 1;
  }
  for (const auto& m : monitors_from_text(*text)) {
    std::printf("monitor %u (%s%s): %ux%u@%u, frames %llu", m.id, m.source.c_str(), m.primary ? ", primary" : "",
                m.current.width, m.current.height, m.current.refresh, static_cast<unsigned long long>(m.frames));
    if (m.edid.size() >= 12)
      std::printf(", EDID %zu bytes, manufacturer %02X %02X, product %u", m.edid.size(), m.edid[8], m.edid[9],
                  m.edid[10] | (m.edid[11] << 8));
    std::printf("\n");
    for (const auto& mode : m.modes)
      std::printf("  mode %ux%u@%u%s\n", mode.width, mode.height, mode.refresh, mode.preferred ? " (preferred)" : "");
  }
  return 0;
}

int set_mode(const std::string& root, const std::vector<std::string>& args) {
  const std::string request = args[1] + " " + args[2] + " " + args[3] + " " + (args.size() == 5 ? args[4] : "0");
  const auto status = host_control_status(root, HOST_CONTROL_SET_MONITOR_MODE, request);
  if (!status) {
    std::fprintf(stderr, "no host runs on %s\n", root.c_str());
    return 1;
  }
  if (*status == STATUS_SUCCESS) return 0;
  if (*status == STATUS_NOT_SUPPORTED) std::fprintf(stderr, "monitor %s has no such mode\n", args[1].c_str());
  else if (*status == STATUS_NO_SUCH_DEVICE) std::fprintf(stderr, "no monitor %s\n", args[1].c_str());
  else std::fprintf(stderr, "the mode change failed: 0x%08X\n", static_cast<unsigned>(*status));
  return 1;
}

int write_edid(const std::string& root, const std::string& id) {
  const auto text = host_control_query(root, HOST_CONTROL_QUERY_MONITORS);
  if (!text) return 1;
  for (const auto& m : monitors_from_text(*text))
    if (std::to_string(m.id) == id && !m.edid.empty()) {
      std::fwrite(m.edid.data(), 1, m.edid.size(), stdout);
      return 0;
    }
  std::fprintf(stderr, "no monitor %s with an EDID\n", id.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string root = host_root();
  if (args.size() >= 2 && args[0] == "--root") {
    root = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "devices" && args.size() == 1) return print_devices(root);
  if (command == "monitors" && args.size() == 1) return print_monitors(root);
  if (command == "edid" && args.size() == 2) return write_edid(root, args[1]);
  if (command == "hid" && args.size() == 1) {
    const auto text = host_control_query(root, HOST_CONTROL_HID_RECORDS);
    if (!text) return 1;
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  if (command == "paint" && args.size() == 7) {
    const std::string request = args[1] + " " + args[2] + " " + args[3] + " " + args[4] + " " + args[5] + " " + args[6];
    return host_control_query(root, HOST_CONTROL_PAINT_MONITOR, request) ? 0 : 1;
  }
  if (command == "mode" && (args.size() == 4 || args.size() == 5)) return set_mode(root, args);
  if (command == "input-mapping" && args.size() == 1) {
    const auto text = host_control_query(root, HOST_CONTROL_QUERY_INPUT_MAPPING);
    if (!text) return 1;
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  if (command == "root" && args.size() == 1) return prepare_root(root);
  if (command == "stop" && args.size() == 1) return host_control_query(root, HOST_CONTROL_STOP) ? 0 : 1;
  if (command == "power-cycle" && args.size() == 2)
    return host_control_query(root, HOST_CONTROL_POWER_CYCLE, args[1]) ? 0 : 1;
  if (command == "install" && (args.size() == 7 || args.size() == 8)) {
    DriverPackage p{args[1], args[2], args[3], args[4], args[5], args[6], args.size() == 8 ? args[7] : ""};
    return store_add_package(root, p) ? 0 : 1;
  }
  if (command == "add-device" && args.size() == 2) {
    const auto id = store_add_root_device(root, args[1]);
    if (!id) return 1;
    std::printf("%s\n", id->c_str());
    return 0;
  }
  if (command == "remove-device" && args.size() == 2) return store_remove_root_devices(root, args[1]) > 0 ? 0 : 1;
  if ((command == "disable" || command == "enable") && args.size() == 2)
    return store_set_root_device_disabled(root, args[1], command == "disable") ? 0 : 1;
  return usage();
}
