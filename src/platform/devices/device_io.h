// Device interfaces from the caller's side: SetupDi enumeration of an
// interface class, CreateFile on an interface path, DeviceIoControl and
// CancelIoEx, CloseHandle. The interfaces are sockets of the platform host;
// with no host running there are none, as on Windows without the drivers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/guid.h"
#include "platform/devices/nt_status.h"

namespace tvlx::platform {

// Handle values are small multiples of 4 below 2^30, like the kernel's
// handles, so callers that carry one in an int keep it whole.
using DeviceHandle = void*;

// Paths of the present (enabled) interfaces of a class, in a stable order.
std::vector<std::string> device_interface_paths(const Guid& interface_class);

// Opens an interface path: null on failure, with the error in last_error().
// Only interface paths of the current host open; the host must belong to
// this user (or root).
DeviceHandle device_open(const std::string& path);
// Closes the handle; a request pending on it from another thread ends with
// an error. False for a handle that is not open.
bool device_close(DeviceHandle handle);

struct DeviceIoResult {
  NtStatus status = STATUS_UNSUCCESSFUL;
  uint32_t information = 0;  // bytes written to the output buffer
  bool ok() const { return nt_success(status); }
};

// Wait bound of one exchange. A request still pending then is cancelled.
constexpr std::chrono::milliseconds kDeviceIoDefaultWait{60000};

// One synchronous exchange (METHOD_BUFFERED). Requests on one handle run one
// at a time, as on a synchronous handle. On failure last_error() holds the
// translated error.
DeviceIoResult device_io_control(DeviceHandle handle, uint32_t control_code, const void* input,
                                 uint32_t input_length, void* output, uint32_t output_length,
                                 std::chrono::milliseconds wait = kDeviceIoDefaultWait);

// Gives up the request pending on the handle, if any (CancelIoEx): it then
// fails with ERROR_OPERATION_ABORTED unless the driver completed it first.
void device_cancel_io(DeviceHandle handle);

// The calling thread's last error (GetLastError / SetLastError).
uint32_t last_error();
void set_last_error(uint32_t error);

}  // namespace tvlx::platform
