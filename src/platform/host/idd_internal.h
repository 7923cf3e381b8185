// The pieces of the host's IddCx side that its files share: the framework
// objects whose handles a display driver holds, the state of one hosted
// driver, and the calls between the framework table (idd_framework.cpp)
// and the runner (idd_host.cpp).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host_services.h"
#include "platform/host/idd_host.h"
#include "platform/host/iddcx_layer.h"
#include "platform/host/io_request.h"

namespace tvlx::idd {

// Every framework object. The driver holds raw handles; each call looks the
// handle up first, so a stale or foreign handle is refused instead of used.
struct WdfObject {
  enum class Kind { driver, device, request, adapter, monitor, swap_chain };
  explicit WdfObject(Kind k) : kind(k) {}
  virtual ~WdfObject() { ::operator delete(context, std::align_val_t{16}); }
  Kind kind;
  tvlx::host::IddState* state = nullptr;
  void* context = nullptr;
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

namespace tvlx::host {

namespace idd_objects {

using namespace tvlx::idd;
using platform::STATUS_BUFFER_TOO_SMALL;
using platform::STATUS_CANCELLED;
using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_HANDLE;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;
using platform::nt_success;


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
  std::shared_ptr<SwapChainObject> swap_chain;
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
};


// Live objects of every host in this process.
extern std::mutex g_objects_lock;
extern std::map<WdfObject*, std::shared_ptr<WdfObject>> g_objects;

template <typename T>
std::shared_ptr<T> lookup(WdfObject* handle, WdfObject::Kind kind) {
  std::lock_guard lock(g_objects_lock);
  const auto it = g_objects.find(handle);
  if (it == g_objects.end() || it->second->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

void register_object(const std::shared_ptr<WdfObject>& object);
// Runs the driver's cleanup and destroy callbacks and forgets the handle.
void destroy_object(WdfObject* handle);

}  // namespace idd_objects

// The state of one hosted driver.
struct IddState {
  using DriverObject = idd_objects::DriverObject;
  using DeviceObject = idd_objects::DeviceObject;
  using MonitorObject = idd_objects::MonitorObject;

  HostServices services;
  std::string instance_id;
  std::string module_path;
  void* module = nullptr;
  std::shared_ptr<DriverObject> driver;
  std::shared_ptr<DeviceObject> device;
  // Serialises the driver's device callbacks, as the framework's queue does.
  std::mutex dispatch_lock;
  bool in_d0 = false;
  std::vector<std::shared_ptr<MonitorObject>> monitors;
  std::mutex monitors_lock;
  EndpointTarget* target = nullptr;

  IddState(HostServices s, std::string id, std::string path)
      : services(std::move(s)), instance_id(std::move(id)), module_path(std::move(path)) {}
};


namespace idd_objects {

// The table DriverEntry gets; `loading` is the driver whose entry runs now
// (WdfDriverCreate has no other way to find it).
const IDD_FRAMEWORK& idd_framework(IddState* loading);
NtStatus idd_monitor_departure(IDDCX_MONITOR monitor);
void wdf_complete(WDFREQUEST request, NtStatus status);

}  // namespace idd_objects
}  // namespace tvlx::host
