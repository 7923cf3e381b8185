// The state of one hosted display driver, and the calls between the files of
// the host's IddCx side: the framework table (idd_framework.cpp) with its
// WDF calls (idd_wdf.cpp), monitors (idd_monitor.cpp), swap chains
// (idd_swap_chain.cpp) and events (idd_events.cpp), and the runner
// (idd_host.cpp).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host_services.h"
#include "platform/host/idd_objects.h"

namespace tvlx::host {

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
IddState* loading_driver();

// WDF (idd_wdf.cpp).
NtStatus wdf_driver_create(const WDF_DRIVER_CONFIG* config, const WDF_OBJECT_ATTRIBUTES* attributes,
                           WDFDRIVER* driver);
void wdf_set_pnp_power(PWDFDEVICE_INIT init, const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
NtStatus wdf_device_create(PWDFDEVICE_INIT* init, const WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* device);
NtStatus wdf_create_interface(WDFDEVICE device, const Guid* interface_class);
void wdf_set_interface_state(WDFDEVICE device, const Guid* interface_class, bool enabled);
void* wdf_get_typed_context(WDFOBJECT object, const WDF_OBJECT_CONTEXT_TYPE_INFO* type);
void wdf_object_delete(WDFOBJECT object);
NtStatus wdf_input_buffer(WDFREQUEST request, size_t minimum, void** buffer, size_t* length);
NtStatus wdf_output_buffer(WDFREQUEST request, size_t minimum, void** buffer, size_t* length);
void wdf_complete(WDFREQUEST request, NtStatus status);
void wdf_complete_with_information(WDFREQUEST request, NtStatus status, size_t information);
NtStatus wdf_mark_cancelable(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel);
NtStatus wdf_unmark_cancelable(WDFREQUEST request);
// The caller gave the request up: its cancel callback runs if it is cancelable.
void cancel_request(const std::shared_ptr<RequestObject>& request);

// IddCx adapter and monitors (idd_monitor.cpp).
NtStatus idd_device_init_config(PWDFDEVICE_INIT init, const IDD_CX_CLIENT_CONFIG* config);
NtStatus idd_device_initialize(WDFDEVICE device);
NtStatus idd_adapter_init_async(const IDARG_IN_ADAPTER_INIT* in, IDARG_OUT_ADAPTER_INIT* out);
NtStatus idd_monitor_create(IDDCX_ADAPTER adapter, const IDARG_IN_MONITORCREATE* in, IDARG_OUT_MONITORCREATE* out);
NtStatus idd_monitor_arrival(IDDCX_MONITOR monitor, IDARG_OUT_MONITORARRIVAL* out);
NtStatus idd_monitor_departure(IDDCX_MONITOR monitor);
// The system takes the monitor's swap chain away and offers a new one, as a
// mode change does; false when the monitor has none.
bool idd_reassign_swap_chain(IddState* state);
// The system switches a lit monitor to a mode of its list, as a display
// settings change does: STATUS_NO_SUCH_DEVICE when none of this driver's
// monitors has that id, STATUS_NOT_SUPPORTED for a mode it does not have.
NtStatus idd_set_monitor_mode(IddState* state, uint32_t monitor_id, const MonitorMode& wanted);
// Something is drawn on the monitor's desktop: a new picture, a new frame.
NtStatus idd_paint_desktop(IddState* state, const PaintRequest& request);

// Swap chains and the render device (idd_swap_chain.cpp).
std::shared_ptr<SwapChainObject> assign_swap_chain(MonitorObject& monitor);
void unassign_swap_chain(MonitorObject& monitor);
HRESULT idd_swap_chain_set_device(IDDCX_SWAPCHAIN swap_chain, const IDARG_IN_SWAPCHAINSETDEVICE* in);
HRESULT idd_release_and_acquire(IDDCX_SWAPCHAIN swap_chain, IDARG_OUT_RELEASEANDACQUIREBUFFER* out);
HRESULT idd_finished_processing(IDDCX_SWAPCHAIN swap_chain);
HRESULT render_device_create(LUID luid, RENDER_DEVICE* device);
void render_device_release(RENDER_DEVICE device);
void surface_release(SURFACE surface);

// Events and waits (idd_events.cpp).
HostEvent* create_event(bool manual_reset, bool initial_state);
void set_event(HostEvent* event);
void close_event(HostEvent* event);
uint32_t wait_for_multiple(uint32_t count, HostEvent* const* events, uint32_t milliseconds);
// Events the host itself made for a swap chain.
HostEvent* create_host_event();
void close_host_event(HostEvent* event);
// Events the drivers of this process made and have not closed.
size_t driver_events_left();

}  // namespace idd_objects
}  // namespace tvlx::host
