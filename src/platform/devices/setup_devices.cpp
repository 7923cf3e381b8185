/*
 * Merges two sources into one device list, the running host's answer and the driver store on disk,
 * and carries out registration, driver update and removal against them. Each call looks up the
 * host root and reads the store afresh, so nothing is cached between calls. The changing functions
 * take no lock themselves: a caller holds the mutex from setup_begin_installation around them. A
 * driver update comes last in an installation, because it checks that the root device is
 * registered and the package staged before it asks the host to start anything.
 */
#include "platform/devices/setup_devices.h"

#include <algorithm>
#include <cctype>

#include "platform/devices/driver_inf.h"
#include "platform/devices/driver_store.h"
#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"

namespace tvlx::platform {
namespace {

// Ids are compared through this so that case does not matter. The cast to unsigned char is needed
// because toupper is undefined for negative char values.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Keeps "no host answered" (nullopt) apart from a host that answered with a device tree.
std::optional<std::vector<DeviceNode>> running_nodes(const std::string& root) {
  const auto text = host_control_query(root, HOST_CONTROL_QUERY_DEVICES);
  if (!text) return std::nullopt;
  return device_nodes_from_text(*text);
}

}  // namespace

std::vector<SetupDevice> setup_devices(bool present_only) {
  const std::string root = host_root();
  std::vector<SetupDevice> devices;
  if (const auto nodes = running_nodes(root))
    for (const auto& node : *nodes)
      if (node.instance_id != kRootInstanceId)
        devices.push_back({node.instance_id, node.hardware_ids, node.service, node.setup_class, true});
  if (present_only) return devices;
  const auto packages = store_packages(root);
  for (const auto& device : store_root_devices(root)) {
    // A store device the host has already reported is skipped, so the host's entry, marked
    // present, wins and no device is listed twice.
    const bool shown = std::any_of(devices.begin(), devices.end(),
                                   [&](const SetupDevice& d) { return upper(d.instance_id) == upper(device.instance_id); });
    if (shown) continue;
    SetupDevice entry{device.instance_id, {device.hardware_id}, {}, {}, false};
    // The loop does not stop at a match: with several packages for one hardware id the last one
    // listed supplies service and class, and with none both stay empty.
    for (const auto& p : packages)
      if (upper(p.hardware_id) == upper(device.hardware_id)) {
        entry.service = p.service;
        entry.setup_class = p.setup_class;
      }
    devices.push_back(std::move(entry));
  }
  return devices;
}

bool setup_remove_device(const std::string& instance_id, uint32_t* error) {
  const std::string root = host_root();
  const auto devices = store_root_devices(root);
  const bool root_device = std::any_of(devices.begin(), devices.end(),
                                       [&](const RootDevice& d) { return d.instance_id == instance_id; });
  if (!root_device) {
    *error = kErrorNotSupported;
    return false;
  }
  // The running host lets go of it first, so it never runs without its store entry.
  host_control_query(root, HOST_CONTROL_REMOVE_DEVICE, instance_id);
  if (!store_remove_root_device(root, instance_id)) {
    *error = kErrorNoSuchDevinst;
    return false;
  }
  return true;
}

std::optional<std::string> setup_register_root_device(const std::string& hardware_id, uint32_t* error) {
  auto instance = store_add_root_device(host_root(), hardware_id);
  if (!instance) *error = kErrorInvalidDevinstName;
  return instance;
}

bool setup_update_driver(const std::string& hardware_id, const std::string& inf_path, bool* reboot,
                         uint32_t* error) {
  *reboot = false;
  const auto inf = read_inf_driver(inf_path);
  if (!inf) {
    *error = kErrorInvalidData;
    return false;
  }
  // An INF written for other hardware is refused here, before the store or the host is consulted.
  if (upper(inf->package.hardware_id) != upper(hardware_id)) {
    *error = kErrorNoDriverSelected;
    return false;
  }
  const std::string root = host_root();
  const auto devices = store_root_devices(root);
  if (std::none_of(devices.begin(), devices.end(),
                   [&](const RootDevice& d) { return upper(d.hardware_id) == upper(hardware_id); })) {
    *error = kErrorNoSuchDevinst;
    return false;
  }
  // The package must be staged (its binary in place) before a device can use it.
  const auto packages = store_packages(root);
  // Service and version must both match the INF, so another staged version of the same driver does
  // not count.
  const bool staged = std::any_of(packages.begin(), packages.end(), [&](const DriverPackage& p) {
    return upper(p.hardware_id) == upper(hardware_id) && p.service == inf->package.service &&
           p.version == inf->package.version;
  });
  if (!staged) {
    *error = kErrorNoDriverSelected;
    return false;
  }
  const auto answer = host_control_query(root, HOST_CONTROL_START_DEVICES, hardware_id);
  if (!answer) {
    *reboot = true;
    return true;
  }
  // Every device tried must have started.
  size_t start = 0;
  // Each line is read as a text, a tab and a status, where "0" means started. For "A\t0\nB\t5" the
  // first pass takes "A\t0" and moves start to 4; the second finds no newline, so min ends the
  // line at 7, and the "5" fails the update.
  while (start < answer->size()) {
    const size_t end = std::min(answer->find('\n', start), answer->size());
    const std::string line = answer->substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(tab + 1) != "0") {
      *error = kErrorGenInstallFailure;
      return false;
    }
  }
  return true;
}

std::unique_ptr<NamedMutex> setup_begin_installation(std::chrono::milliseconds timeout, uint32_t* error) {
  const std::string root = host_root();
  // The lock file lives in the root folder, so the folder has to exist before the mutex can be
  // waited for.
  if (!create_private_folder(root)) {
    if (error != nullptr) *error = 5;  // ERROR_ACCESS_DENIED
    return nullptr;
  }
  return NamedMutex::wait_owned_at(root + "/install.lock", timeout, error);
}

}  // namespace tvlx::platform
