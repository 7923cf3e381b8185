// The framework objects whose handles a display driver holds, and the
// registry every call looks a handle up in: a stale or foreign handle, or a
// context read as the wrong type, stops the host with a report naming the
// call (see host_misuse).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/desktop_picture.h"
#include "platform/host/endpoint.h"
#include "platform/host/framework/iddcx_layer.h"
#include "platform/host/io_request.h"

namespace tvlx::host {
struct IddState;
}

namespace tvlx::idd {

struct WdfObject {
  enum class Kind { driver, device, request, adapter, monitor, swap_chain };
  explicit WdfObject(Kind k) : kind(k) {}
  virtual ~WdfObject() { ::operator delete(context, std::align_val_t{16}); }
  Kind kind;
  tvlx::host::IddState* state = nullptr;
  void* context = nullptr;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* context_type = nullptr;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP destroy = nullptr;
};

struct WdfDeviceInit {
  tvlx::host::IddState* state = nullptr;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  IDD_CX_CLIENT_CONFIG idd{};
  bool idd_configured = false;
};

struct RenderDevice {
  LUID luid;
};
struct Surface {
  uint32_t frame;
};

struct HostEvent {
  bool manual_reset;
  bool signaled;
};

}  // namespace tvlx::idd

namespace tvlx::host::idd_objects {

using namespace tvlx::idd;
using platform::nt_success;
using platform::STATUS_BUFFER_TOO_SMALL;
using platform::STATUS_CANCELLED;
using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;

// The one render adapter of this machine.
constexpr LUID kRenderAdapterLuid{0x0000C0DE, 0};
constexpr size_t kMaxEdidBytes = 512;
constexpr uint32_t kMaxModes = 64;

struct DriverObject : WdfObject {
  DriverObject() : WdfObject(Kind::driver) {}
  WDF_DRIVER_CONFIG config{};
};

struct InterfaceEntry {
  platform::Guid guid;
  std::unique_ptr<Endpoint> endpoint;
};

struct AdapterObject;

struct DeviceObject : WdfObject {
  DeviceObject() : WdfObject(Kind::device) {}
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  IDD_CX_CLIENT_CONFIG idd{};
  bool initialized = false;
  std::vector<InterfaceEntry> interfaces;
  AdapterObject* adapter = nullptr;
};

struct AdapterObject : WdfObject {
  AdapterObject() : WdfObject(Kind::adapter) {}
  DeviceObject* device = nullptr;
  uint32_t max_monitors = 1;
  bool init_pending = false;
};

struct SwapChainObject;

struct MonitorObject : WdfObject {
  MonitorObject() : WdfObject(Kind::monitor) {}
  AdapterObject* adapter = nullptr;
  std::vector<uint8_t> edid;
  uint32_t connector = 0;
  bool arrived = false;
  uint32_t target_id = 0;
  std::vector<IDDCX_TARGET_MODE> target_modes;  // what the driver can drive, asked at arrival
  size_t lit_mode = 0;  // the target mode committed now, while it is lit
  std::shared_ptr<SwapChainObject> swap_chain;
  std::shared_ptr<DesktopPicture> desktop;  // what the system shows on it while it is lit
};

struct SwapChainObject : WdfObject {
  SwapChainObject() : WdfObject(Kind::swap_chain) {}
  std::mutex lock;
  HostEvent* new_frame = nullptr;
  bool device_set = false;
  uint32_t frames_waiting = 0;
  uint32_t frame_number = 0;
  uint32_t target_id = 0;
  Surface surface{};
};

struct RequestObject : WdfObject {
  RequestObject() : WdfObject(Kind::request) {}
  std::shared_ptr<IoRequest> io;
  std::mutex lock;  // guards the cancel state
  PFN_WDF_REQUEST_CANCEL cancel = nullptr;  // set while cancelable
  bool cancelled = false;  // the caller gave it up
};

const char* kind_name(WdfObject::Kind kind);

void register_object(const std::shared_ptr<WdfObject>& object);
// The live object, or null.
std::shared_ptr<WdfObject> find_object(WdfObject* handle);
// The live object of that kind, or null.
template <typename T>
std::shared_ptr<T> lookup(WdfObject* handle, WdfObject::Kind kind) {
  auto object = find_object(handle);
  if (!object || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
// The live object of that kind; anything else is the driver's misuse of `call`.
template <typename T>
std::shared_ptr<T> require(WdfObject* handle, WdfObject::Kind kind, const char* call);
// Gives the object the context and callbacks of its attributes; false when
// they are malformed.
bool attach_context(WdfObject& object, const WDF_OBJECT_ATTRIBUTES* attributes);
// The driver's cleanup callback runs while the object and its context are
// still reachable; then the handle is forgotten and the destroy callback runs.
void destroy_object(WdfObject* handle);
// Every live request of one hosted driver.
std::vector<std::shared_ptr<RequestObject>> requests_of(const IddState* state);

[[noreturn]] void misuse_of_handle(const char* call, WdfObject* handle, WdfObject::Kind wanted);

template <typename T>
std::shared_ptr<T> require(WdfObject* handle, WdfObject::Kind kind, const char* call) {
  auto object = lookup<T>(handle, kind);
  if (!object) misuse_of_handle(call, handle, kind);
  return object;
}

}  // namespace tvlx::host::idd_objects
