/*
 * Loads a driver module, hands its entry the framework table and then calls the driver through
 * device add, power-up, requests and teardown. start() needs a driver object from the entry and a
 * device object from the device-add callback before power_up() can run. The in_d0 flag it sets is
 * the gate for opens and control requests. Device callbacks run under dispatch_lock, while
 * on_cancel works without it. stop() tests for each part before ending it, so it also serves a
 * start() that ended early and may be called again by the destructor.
 */
#include "platform/host/idd_host.h"

#include <dlfcn.h>

#include <atomic>

#include "platform/host/idd_state.h"

namespace tvlx::host {

using namespace idd_objects;

namespace {

// Hosted display drivers of this process; events are counted process-wide.
std::atomic<int> g_loaded{0};

// Expects s.device to exist and dispatch_lock to be held. If D0 entry fails, in_d0 stays false and
// the adapter's start is not reported.
NtStatus power_up(IddState& s) {
  DeviceObject& device = *s.device;
  if (device.pnp.EvtDeviceD0Entry != nullptr) {
    const NtStatus status = device.pnp.EvtDeviceD0Entry(&device, WdfPowerDeviceD3);
    if (!nt_success(status)) return status;
  }
  s.in_d0 = true;
  // Read after the D0 entry callback, since the driver may create its adapter in there.
  AdapterObject* adapter = device.adapter;
  if (adapter != nullptr && adapter->init_pending) {
    // Cleared before the callback so the driver hears of the finished start once; a later
    // power_cycle() finds nothing pending.
    adapter->init_pending = false;
    if (device.idd.EvtIddCxAdapterInitFinished != nullptr) {
      const IDARG_IN_ADAPTER_INIT_FINISHED finished{STATUS_SUCCESS};
      device.idd.EvtIddCxAdapterInitFinished(adapter, &finished);
    }
  }
  return STATUS_SUCCESS;
}

void power_down(IddState& s) {
  // Makes a second call, or one for a device that never reached D0, do nothing, so each exit
  // callback pairs with an entry.
  if (!s.in_d0) return;
  s.in_d0 = false;
  if (s.device->pnp.EvtDeviceD0Exit != nullptr) s.device->pnp.EvtDeviceD0Exit(s.device.get(), WdfPowerDeviceD3);
}

// Requests the driver still holds when its device goes: those with a cancel
// path are cancelled through it, the rest are answered here, as the
// framework purges a device's requests.
void purge_requests(IddState& s) {
  for (auto& request : requests_of(&s)) cancel_request(request);
  // The list is fetched again, so requests that their cancel path has completed and deleted are
  // not answered twice.
  for (auto& request : requests_of(&s)) {
    host_trace("request held by the driver at removal is cancelled by the framework");
    // The handle dies before the answer goes out; the local reference keeps the object, and so its
    // io, usable for the next line.
    destroy_object(request.get());
    request->io->complete(STATUS_CANCELLED, 0);
  }
}

}  // namespace

IddDriverHost::IddDriverHost(HostServices services, std::string instance_id, std::string module_path)
    : state_(std::make_unique<IddState>(std::move(services), std::move(instance_id), std::move(module_path))) {
  state_->target = this;
}

IddDriverHost::~IddDriverHost() { stop(); }

NtStatus IddDriverHost::start() {
  IddState& s = *state_;
  std::lock_guard dispatch(s.dispatch_lock);
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later callback,
  // and RTLD_LOCAL keeps one driver's symbols from satisfying another's.
  s.module = dlopen(s.module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (s.module == nullptr) {
    host_trace(std::string("cannot load driver: ") + dlerror());
    return STATUS_NO_SUCH_DEVICE;
  }
  // Counted as soon as the module is loaded, because stop() counts down for any loaded module,
  // even one whose start failed later.
  ++g_loaded;
  auto entry = reinterpret_cast<PFN_IDD_DRIVER_ENTRY>(dlsym(s.module, kIddDriverEntryName));
  if (entry == nullptr) return STATUS_NO_SUCH_DEVICE;
  NtStatus status = entry(&idd_framework(&s));
  idd_framework(nullptr);
  if (!nt_success(status)) return status;
  // An entry can report success without having created its driver object; the device-add call
  // below would then have nothing to work on.
  if (!s.driver) return STATUS_UNSUCCESSFUL;

  WdfDeviceInit init;
  init.state = &s;
  status = s.driver->config.EvtDriverDeviceAdd(s.driver.get(), &init);
  init.state = nullptr;  // the init structure lives for the device-add callback only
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

bool IddDriverHost::reassign_swap_chain() {
  std::lock_guard dispatch(state_->dispatch_lock);
  return idd_reassign_swap_chain(state_.get());
}

NtStatus IddDriverHost::set_monitor_mode(uint32_t monitor_id, const MonitorMode& mode) {
  std::lock_guard dispatch(state_->dispatch_lock);
  return idd_set_monitor_mode(state_.get(), monitor_id, mode);
}

NtStatus IddDriverHost::paint_desktop(const PaintRequest& request) {
  std::lock_guard dispatch(state_->dispatch_lock);
  return idd_paint_desktop(state_.get(), request);
}

void IddDriverHost::stop() {
  IddState& s = *state_;
  std::vector<Endpoint*> endpoints;
  {
    std::lock_guard dispatch(s.dispatch_lock);
    if (s.device) {
      // Clearing in_d0 first means that endpoint threads waiting for the lock find the device
      // powered down and have their requests refused.
      power_down(s);
      // Plain pointers suffice: the device owns the endpoints and is not released until further
      // down.
      for (auto& entry : s.device->interfaces) endpoints.push_back(entry.endpoint.get());
    }
  }
  // Handles end outside the dispatch lock: their threads may be waiting for it.
  for (auto* endpoint : endpoints) endpoint->stop();

  std::lock_guard dispatch(s.dispatch_lock);
  // Monitors the driver left behind depart with the device.
  for (;;) {
    // Takes the front monitor afresh each round, as departure removes it from the list.
    // monitors_lock is let go before that call, which locks it itself.
    std::shared_ptr<MonitorObject> monitor;
    {
      std::lock_guard lock(s.monitors_lock);
      if (s.monitors.empty()) break;
      monitor = s.monitors.front();
    }
    idd_monitor_departure(monitor.get());
  }
  purge_requests(s);
  if (s.device) {
    // The adapter goes before the device it points to, and both before the driver object. All
    // their callbacks are code in the module, so dlclose comes last.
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
    // Events are not tied to a host, so open ones count as leaked only once the last hosted module
    // is gone; before that they may belong to another driver.
    if (--g_loaded == 0 && driver_events_left() != 0)
      host_misuse("CloseHandle", std::to_string(driver_events_left()) + " event(s) the driver made were never closed");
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
  // The driver gets a raw handle and may keep the request after the handler returns; the
  // registry's reference keeps the object alive until then.
  register_object(request);
  handler(s.device.get(), request.get(), io->output_length(), io->input_length(), io->control_code());
}

// Goes through a snapshot of this host's requests and does not wait for a handler running under
// dispatch_lock. An io that was already completed matches nothing and is ignored.
void IddDriverHost::on_cancel(const std::shared_ptr<IoRequest>& io) {
  for (auto& request : requests_of(state_.get()))
    if (request->io == io) cancel_request(request);
}

}  // namespace tvlx::host
