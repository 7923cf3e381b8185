// The driver store and the root-enumerated devices of the platform host, as
// the driver installer leaves them: installed packages (which module serves
// which hardware id, its framework, the device description and setup class)
// and the root devices created for them. The host reads both when it starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tvlx::platform {

struct DriverPackage {
  std::string service;       // e.g. "Tavolinex_vdispidd"; [A-Za-z0-9_]{1,64}
  std::string module_path;   // absolute path of the driver module (.so)
  std::string framework;     // "iddcx" (user-mode display) or "wdm" (kernel bus)
  std::string hardware_id;   // the root device's hardware id it binds to
  std::string description;   // the device description of the bound device
  std::string setup_class;   // e.g. "Display", "System"
  std::string version;       // driver version "a.b.c.d"
  std::string inf_path;      // the package's INF in the system's inf folder; empty when added by hand
};

struct RootDevice {
  std::string instance_id;  // "ROOT\<name>\0000"
  std::string hardware_id;
  bool disabled = false;
};

// False when a field is malformed or the file cannot be written.
bool store_add_package(const std::string& root, const DriverPackage& package);
bool store_remove_package(const std::string& root, const std::string& service);
std::vector<DriverPackage> store_packages(const std::string& root);

// Creates a root device with the next free instance number; its id, or
// nothing on failure.
std::optional<std::string> store_add_root_device(const std::string& root,
                                                 const std::string& hardware_id);
bool store_set_root_device_disabled(const std::string& root, const std::string& instance_id,
                                    bool disabled);
// Removes every root device whose hardware id equals this one (ignoring case).
int store_remove_root_devices(const std::string& root, const std::string& hardware_id);
bool store_remove_root_device(const std::string& root, const std::string& instance_id);
std::vector<RootDevice> store_root_devices(const std::string& root);

}  // namespace tvlx::platform
