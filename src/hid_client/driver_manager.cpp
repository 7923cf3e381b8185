/*
 * Keeps one process-wide handle to the bus driver and sends control codes through it. The lock
 * covers only reading or swapping the shared pointer; callers then send on their own copy without
 * it. A replaced manager therefore stays open until its last holder lets go, and its destructor
 * closes the handle.
 */
#include "hid_client/driver_manager.h"

#include <mutex>

#include "common/log/logger.h"
#include "hid_client/hnvhidbus_contract.h"
#include "hid_client/hnvhidbuslib.h"

namespace tvlx::hidlib {
namespace {

std::mutex g_manager_lock;
std::shared_ptr<DRIVER_MANAGER> g_manager;

}  // namespace

DRIVER_MANAGER::~DRIVER_MANAGER() {
  if (handle != nullptr) platform::device_close(handle);
}

std::shared_ptr<DRIVER_MANAGER> current_manager() {
  std::lock_guard lock(g_manager_lock);
  return g_manager;
}

void set_current_manager(std::shared_ptr<DRIVER_MANAGER> manager) {
  std::shared_ptr<DRIVER_MANAGER> previous;
  {
    std::lock_guard lock(g_manager_lock);
    previous = std::move(g_manager);
    g_manager = std::move(manager);
  }
  // The previous manager, if this was its last user, closes outside the lock.
}

bool open_bus(DRIVER_MANAGER& manager) {
  // The first present interface of the class; its path fits the 512-character buffer.
  const auto paths = platform::device_interface_paths(GUID_DEVINTERFACE_HNVHIDBUS);
  // Exactly 511 characters still pass, leaving room for the terminator. Only the first path is
  // tried, even if others exist.
  if (paths.empty() || paths[0].size() >= 512) return false;
  manager.handle = platform::device_open(paths[0]);
  return manager.handle != nullptr;
}

// Sends input only, with no output buffer. A null manager and one whose open failed give the same
// error.
int send_packet(const std::shared_ptr<DRIVER_MANAGER>& manager, uint32_t code, const void* packet, uint32_t length) {
  if (!manager || manager->handle == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"hnvhidbus driver not opened.");
    return HNVHIDBUSLIB_ERROR_NOT_OPENED;
  }
  const auto result = platform::device_io_control(manager->handle, code, packet, length, nullptr, 0);
  if (!result.ok()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"DeviceIoControl Failed. error_code : %d",
               static_cast<int>(platform::last_error()));
    return HNVHIDBUSLIB_ERROR_IOCTL_FAILED;
  }
  return 0;
}

}  // namespace tvlx::hidlib
