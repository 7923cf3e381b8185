// The library's one state record: the open handle of the bus, held by one
// process-wide shared pointer from init to cleanup.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/devices/device_io.h"

namespace tvlx::hidlib {


struct DRIVER_MANAGER {
  uint8_t valid = 1;
  platform::DeviceHandle handle = nullptr;  // null: INVALID_HANDLE_VALUE
  // The handle closes with the last user, so a transfer running while
  // another thread cleans up never sends on a closed handle.
  ~DRIVER_MANAGER();
};

// The current manager (null before init and after cleanup).
std::shared_ptr<DRIVER_MANAGER> current_manager();
void set_current_manager(std::shared_ptr<DRIVER_MANAGER> manager);

// Opens the first present bus interface into the manager; false when none opens.
bool open_bus(DRIVER_MANAGER& manager);
// One synchronous control code: 0, -5 (not opened) or -3 (failed).
int send_packet(const std::shared_ptr<DRIVER_MANAGER>& manager, uint32_t code, const void* packet, uint32_t length);

}  // namespace tvlx::hidlib
