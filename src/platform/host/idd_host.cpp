#include "platform/host/idd_host.h"

#include <dlfcn.h>

#include "platform/host/idd_internal.h"

namespace tvlx::host {

using namespace idd_objects;

// --- the host side --------------------------------------------------------------

IddDriverHost::IddDriverHost(HostServices services, std::string instance_id, std::string module_path)
    : state_(std::make_unique<IddState>(std::move(services), std::move(instance_id), std::move(module_path))) {
  state_->target = this;
}

IddDriverHost::~IddDriverHost() { stop(); }

namespace {

NtStatus power_up(IddState& s) {
  DeviceObject& device = *s.device;
  if (device.pnp.EvtDeviceD0Entry != nullptr) {
    const NtStatus status = device.pnp.EvtDeviceD0Entry(&device, WdfPowerDeviceD3);
    if (!nt_success(status)) return status;
  }
  s.in_d0 = true;
  AdapterObject* adapter = device.adapter;
  if (adapter != nullptr && adapter->init_pending) {
    adapter->init_pending = false;
    if (device.idd.EvtIddCxAdapterInitFinished != nullptr) {
      const IDARG_IN_ADAPTER_INIT_FINISHED finished{STATUS_SUCCESS};
      device.idd.EvtIddCxAdapterInitFinished(adapter, &finished);
    }
  }
  return STATUS_SUCCESS;
}

void power_down(IddState& s) {
  if (!s.in_d0) return;
  s.in_d0 = false;
  if (s.device->pnp.EvtDeviceD0Exit != nullptr) s.device->pnp.EvtDeviceD0Exit(s.device.get(), WdfPowerDeviceD3);
}

}  // namespace

NtStatus IddDriverHost::start() {
  IddState& s = *state_;
  std::lock_guard dispatch(s.dispatch_lock);
  s.module = dlopen(s.module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (s.module == nullptr) {
    host_trace(std::string("cannot load driver: ") + dlerror());
    return STATUS_NO_SUCH_DEVICE;
  }
  auto entry = reinterpret_cast<PFN_IDD_DRIVER_ENTRY>(dlsym(s.module, kIddDriverEntryName));
  if (entry == nullptr) return STATUS_NO_SUCH_DEVICE;
  NtStatus status = entry(&idd_framework(&s));
  idd_framework(nullptr);
  if (!nt_success(status)) return status;
  if (!s.driver) return STATUS_UNSUCCESSFUL;

  WdfDeviceInit init;
  init.state = &s;
  status = s.driver->config.EvtDriverDeviceAdd(s.driver.get(), &init);
  if (!nt_success(status)) return status;
  if (!s.device) return STATUS_UNSUCCESSFUL;
  return power_up(s);
}

NtStatus IddDriverHost::power_cycle() {
  IddState& s = *state_;
  std::lock_guard dispatch(s.dispatch_lock);
  if (!s.device || !s.in_d0) return STATUS_NO_SUCH_DEVICE;
  power_down(s);
  return power_up(s);
}

void IddDriverHost::stop() {
  IddState& s = *state_;
  std::vector<Endpoint*> endpoints;
  {
    std::lock_guard dispatch(s.dispatch_lock);
    if (s.device) {
      power_down(s);
      for (auto& entry : s.device->interfaces) endpoints.push_back(entry.endpoint.get());
    }
  }
  // Handles end outside the dispatch lock: their threads may be waiting for it.
  for (auto* endpoint : endpoints) endpoint->stop();

  std::lock_guard dispatch(s.dispatch_lock);
  // Monitors the driver left behind depart with the device.
  for (;;) {
    std::shared_ptr<MonitorObject> monitor;
    {
      std::lock_guard lock(s.monitors_lock);
      if (s.monitors.empty()) break;
      monitor = s.monitors.front();
    }
    idd_monitor_departure(monitor.get());
  }
  // Requests the driver still holds are answered; nobody waits for them now.
  std::vector<WdfObject*> requests;
  {
    std::lock_guard lock(g_objects_lock);
    for (auto& [handle, object] : g_objects)
      if (object->state == &s && object->kind == WdfObject::Kind::request) requests.push_back(handle);
  }
  for (auto* request : requests) wdf_complete(request, STATUS_CANCELLED);
  if (s.device) {
    if (s.device->adapter != nullptr) destroy_object(s.device->adapter);
    destroy_object(s.device.get());
    s.device.reset();
  }
  if (s.driver) {
    if (s.driver->config.EvtDriverUnload != nullptr) s.driver->config.EvtDriverUnload(s.driver.get());
    destroy_object(s.driver.get());
    s.driver.reset();
  }
  if (s.module != nullptr) {
    dlclose(s.module);
    s.module = nullptr;
  }
}

NtStatus IddDriverHost::on_create(Connection&) {
  IddState& s = *state_;
  std::lock_guard dispatch(s.dispatch_lock);
  return (s.device && s.in_d0) ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

void IddDriverHost::on_io_control(const std::shared_ptr<IoRequest>& io) {
  IddState& s = *state_;
  std::lock_guard dispatch(s.dispatch_lock);
  if (!s.device || !s.in_d0) {
    io->complete(STATUS_NO_SUCH_DEVICE, 0);
    return;
  }
  const auto handler = s.device->idd.EvtIddCxDeviceIoControl;
  if (handler == nullptr) {
    io->complete(STATUS_INVALID_DEVICE_REQUEST, 0);
    return;
  }
  auto request = std::make_shared<RequestObject>();
  request->state = &s;
  request->io = io;
  register_object(request);
  handler(s.device.get(), request.get(), io->output().size(), io->input().size(), io->control_code());
}

}  // namespace tvlx::host
