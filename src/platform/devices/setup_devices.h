// The device installer's view of the system (SetupDiGetClassDevs with every
// class, DIF_REMOVE, DIF_REGISTERDEVICE, UpdateDriverForPlugAndPlayDevices):
// the running platform host's device tree plus the root devices of its
// driver store, and the changes the driver installer makes to them. Changes
// go into the store and, when a host runs, into the running host at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/named_mutex.h"

namespace tvlx::platform {

// Error codes as the device installer functions of Windows report them.
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidDevinstName = 0xE0000205;
constexpr uint32_t kErrorNoSuchDevinst = 0xE000020B;
constexpr uint32_t kErrorNoDriverSelected = 0xE0000203;
constexpr uint32_t kErrorGenInstallFailure = 0xE0000216;

struct SetupDevice {
  std::string instance_id;
  std::vector<std::string> hardware_ids;
  std::string service;
  std::string setup_class;  // class name, e.g. "HIDClass"
  bool present = false;     // shown by the running host
};

// Every device known, present or not (DIGCF_ALLCLASSES); with `present_only`
// the running host's devices alone (DIGCF_PRESENT).
std::vector<SetupDevice> setup_devices(bool present_only);

// Removes the device: a root device leaves the store and the running host.
// Devices a bus reports cannot be removed here (kErrorNotSupported).
bool setup_remove_device(const std::string& instance_id, uint32_t* error);

// Registers a new root device with this hardware id; its instance id.
std::optional<std::string> setup_register_root_device(const std::string& hardware_id, uint32_t* error);

// Installs the driver of the package at `inf_path` on every root device of
// this hardware id and starts them. `reboot` is set when no host runs, so
// the devices start only when it does.
bool setup_update_driver(const std::string& hardware_id, const std::string& inf_path, bool* reboot,
                         uint32_t* error);

// One installation at a time per system, as the device installation mutex
// of Windows makes it: whoever changes the device tree or the driver store
// holds this (a lock file in the host's root) until it is done. Waits at
// most `timeout`; null with `error` set (kErrorTimeout while another
// installation still runs).
std::unique_ptr<NamedMutex> setup_begin_installation(std::chrono::milliseconds timeout, uint32_t* error);

}  // namespace tvlx::platform
