// The framework table of the host's IddCx side: the WDF and IddCx calls a
// display driver module makes, each looking its handles up first.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include "platform/host/idd_internal.h"
#include "platform/devices/host_paths.h"

namespace tvlx::host {
namespace idd_objects {

std::mutex g_objects_lock;
std::map<WdfObject*, std::shared_ptr<WdfObject>> g_objects;

void register_object(const std::shared_ptr<WdfObject>& object) {
  std::lock_guard lock(g_objects_lock);
  g_objects[object.get()] = object;
}

std::shared_ptr<WdfObject> unregister_object(WdfObject* handle) {
  std::lock_guard lock(g_objects_lock);
  const auto it = g_objects.find(handle);
  if (it == g_objects.end()) return nullptr;
  auto object = it->second;
  g_objects.erase(it);
  return object;
}

bool attach_context(WdfObject& object, const WDF_OBJECT_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return true;
  if (attributes->Size != sizeof(WDF_OBJECT_ATTRIBUTES) || attributes->ContextSize > (1u << 20)) return false;
  if (attributes->ContextSize != 0) {
    object.context = ::operator new(attributes->ContextSize, std::align_val_t{16});
    std::memset(object.context, 0, attributes->ContextSize);
  }
  object.cleanup = attributes->EvtCleanupCallback;
  object.destroy = attributes->EvtDestroyCallback;
  return true;
}

// Runs the driver's cleanup and destroy callbacks and forgets the handle.
void destroy_object(WdfObject* handle) {
  auto object = unregister_object(handle);
  if (!object) return;
  if (object->cleanup) object->cleanup(handle);
  if (object->destroy) object->destroy(handle);
}


// --- events ---------------------------------------------------------------

std::mutex g_event_lock;
std::condition_variable g_event_signal;

HostEvent* create_event(bool manual_reset, bool initial_state) {
  return new HostEvent{manual_reset, initial_state};
}

void set_event(HostEvent* event) {
  if (event == nullptr) return;
  {
    std::lock_guard lock(g_event_lock);
    event->signaled = true;
  }
  g_event_signal.notify_all();
}

void close_event(HostEvent* event) { delete event; }

uint32_t wait_for_multiple(uint32_t count, HostEvent* const* events, uint32_t milliseconds) {
  if (count == 0 || count > 64 || events == nullptr) return WAIT_FAILED;
  for (uint32_t i = 0; i < count; ++i)
    if (events[i] == nullptr) return WAIT_FAILED;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(g_event_lock);
  for (;;) {
    for (uint32_t i = 0; i < count; ++i) {
      if (events[i]->signaled) {
        if (!events[i]->manual_reset) events[i]->signaled = false;
        return WAIT_OBJECT_0 + i;
      }
    }
    if (g_event_signal.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (uint32_t i = 0; i < count; ++i)
        if (events[i]->signaled) {
          if (!events[i]->manual_reset) events[i]->signaled = false;
          return WAIT_OBJECT_0 + i;
        }
      return WAIT_TIMEOUT;
    }
  }
}


namespace {
thread_local IddState* t_loading = nullptr;
}  // namespace

// --- WDF ----------------------------------------------------------------------

NtStatus wdf_driver_create(const WDF_DRIVER_CONFIG* config, const WDF_OBJECT_ATTRIBUTES* attributes,
                           WDFDRIVER* out) {
  IddState* state = t_loading;
  if (state == nullptr || state->driver || config == nullptr || config->Size != sizeof(WDF_DRIVER_CONFIG) ||
      config->EvtDriverDeviceAdd == nullptr)
    return STATUS_INVALID_PARAMETER;
  auto driver = std::make_shared<DriverObject>();
  if (!attach_context(*driver, attributes)) return STATUS_INVALID_PARAMETER;
  driver->state = state;
  driver->config = *config;
  register_object(driver);
  state->driver = driver;
  if (out != nullptr) *out = driver.get();
  return STATUS_SUCCESS;
}

void wdf_set_pnp_power(PWDFDEVICE_INIT init, const WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
  if (init == nullptr || callbacks == nullptr || callbacks->Size != sizeof(WDF_PNPPOWER_EVENT_CALLBACKS)) return;
  init->pnp = *callbacks;
}

NtStatus idd_device_init_config(PWDFDEVICE_INIT init, const IDD_CX_CLIENT_CONFIG* config) {
  if (init == nullptr || config == nullptr || config->Size != sizeof(IDD_CX_CLIENT_CONFIG))
    return STATUS_INVALID_PARAMETER;
  init->idd = *config;
  init->idd_configured = true;
  return STATUS_SUCCESS;
}

NtStatus wdf_device_create(PWDFDEVICE_INIT* init, const WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* out) {
  if (init == nullptr || *init == nullptr || out == nullptr) return STATUS_INVALID_PARAMETER;
  IddState* state = (*init)->state;
  // The class extension must have its configuration before the device exists.
  if (state == nullptr || !(*init)->idd_configured || state->device) return STATUS_INVALID_PARAMETER;
  auto device = std::make_shared<DeviceObject>();
  if (!attach_context(*device, attributes)) return STATUS_INVALID_PARAMETER;
  device->state = state;
  device->pnp = (*init)->pnp;
  device->idd = (*init)->idd;
  register_object(device);
  state->device = device;
  *init = nullptr;
  *out = device.get();
  return STATUS_SUCCESS;
}

NtStatus idd_device_initialize(WDFDEVICE handle) {
  auto device = lookup<DeviceObject>(handle, WdfObject::Kind::device);
  if (!device) return STATUS_INVALID_HANDLE;
  device->initialized = true;
  return STATUS_SUCCESS;
}

NtStatus wdf_create_interface(WDFDEVICE handle, const Guid* interface_class) {
  auto device = lookup<DeviceObject>(handle, WdfObject::Kind::device);
  if (!device || interface_class == nullptr) return STATUS_INVALID_PARAMETER;
  for (const auto& entry : device->interfaces)
    if (entry.guid == *interface_class) return STATUS_SUCCESS;
  IddState* state = device->state;
  const std::string path = interface_socket_path(state->services.root, *interface_class, state->instance_id);
  if (!platform::fits_socket_path(path)) return platform::STATUS_OBJECT_NAME_NOT_FOUND;
  InterfaceEntry entry{*interface_class, nullptr};
  // The endpoint serves its handles through the hosted driver.
  entry.endpoint = std::make_unique<Endpoint>(path, state->target);
  device->interfaces.push_back(std::move(entry));
  return STATUS_SUCCESS;
}

void wdf_set_interface_state(WDFDEVICE handle, const Guid* interface_class, bool enabled) {
  auto device = lookup<DeviceObject>(handle, WdfObject::Kind::device);
  if (!device || interface_class == nullptr) return;
  for (auto& entry : device->interfaces) {
    if (!(entry.guid == *interface_class)) continue;
    if (enabled) {
      const std::string folder = platform::host_interface_folder(device->state->services.root, entry.guid);
      platform::create_private_folder(folder);
      if (!entry.endpoint->start_listening()) host_trace("cannot listen on " + entry.endpoint->path());
    } else {
      entry.endpoint->stop_listening();
    }
  }
}

void* wdf_get_context(WDFOBJECT handle) {
  std::lock_guard lock(g_objects_lock);
  const auto it = g_objects.find(handle);
  return it == g_objects.end() ? nullptr : it->second->context;
}

void wdf_object_delete(WDFOBJECT handle) {
  // Only swap chains are deleted by the driver; everything else belongs to the framework.
  if (auto swap_chain = lookup<SwapChainObject>(handle, WdfObject::Kind::swap_chain)) destroy_object(handle);
}

NtStatus retrieve_buffer(WDFREQUEST handle, size_t minimum, void** buffer, size_t* length, bool input) {
  auto request = lookup<RequestObject>(handle, WdfObject::Kind::request);
  if (!request || buffer == nullptr) return STATUS_INVALID_PARAMETER;
  auto& bytes = input ? request->io->input() : request->io->output();
  if (bytes.empty() || bytes.size() < minimum) return STATUS_BUFFER_TOO_SMALL;
  *buffer = bytes.data();
  if (length != nullptr) *length = bytes.size();
  return STATUS_SUCCESS;
}

NtStatus wdf_input_buffer(WDFREQUEST r, size_t minimum, void** buffer, size_t* length) {
  return retrieve_buffer(r, minimum, buffer, length, true);
}

NtStatus wdf_output_buffer(WDFREQUEST r, size_t minimum, void** buffer, size_t* length) {
  return retrieve_buffer(r, minimum, buffer, length, false);
}

void wdf_complete_with_information(WDFREQUEST handle, NtStatus status, size_t information) {
  auto object = unregister_object(handle);
  if (!object || object->kind != WdfObject::Kind::request) {
    host_trace("completion of an unknown request ignored");
    return;
  }
  auto request = std::static_pointer_cast<RequestObject>(object);
  request->io->complete(status, static_cast<uint32_t>(std::min<size_t>(information, UINT32_MAX)));
}

void wdf_complete(WDFREQUEST handle, NtStatus status) { wdf_complete_with_information(handle, status, 0); }

// --- IddCx ---------------------------------------------------------------------

NtStatus idd_adapter_init_async(const IDARG_IN_ADAPTER_INIT* in, IDARG_OUT_ADAPTER_INIT* out) {
  if (in == nullptr || out == nullptr || in->pCaps == nullptr) return STATUS_INVALID_PARAMETER;
  auto device = lookup<DeviceObject>(in->WdfDevice, WdfObject::Kind::device);
  if (!device || !device->initialized) return STATUS_INVALID_PARAMETER;
  const IDDCX_ADAPTER_CAPS& caps = *in->pCaps;
  if (caps.Size != sizeof(IDDCX_ADAPTER_CAPS) ||
      caps.EndPointDiagnostics.Size != sizeof(IDDCX_ENDPOINT_DIAGNOSTIC_INFO) || caps.MaxMonitorsSupported == 0 ||
      caps.EndPointDiagnostics.pEndPointFriendlyName == nullptr)
    return STATUS_INVALID_PARAMETER;
  if (device->adapter != nullptr) return STATUS_UNSUCCESSFUL;
  auto adapter = std::make_shared<AdapterObject>();
  if (!attach_context(*adapter, in->ObjectAttributes)) return STATUS_INVALID_PARAMETER;
  adapter->state = device->state;
  adapter->device = device.get();
  adapter->max_monitors = caps.MaxMonitorsSupported;
  adapter->init_pending = true;
  register_object(adapter);
  device->adapter = adapter.get();
  out->AdapterObject = adapter.get();
  return STATUS_SUCCESS;
}

NtStatus idd_monitor_create(IDDCX_ADAPTER handle, const IDARG_IN_MONITORCREATE* in, IDARG_OUT_MONITORCREATE* out) {
  auto adapter = lookup<AdapterObject>(handle, WdfObject::Kind::adapter);
  if (!adapter || in == nullptr || out == nullptr || in->pMonitorInfo == nullptr) return STATUS_INVALID_PARAMETER;
  const IDDCX_MONITOR_INFO& info = *in->pMonitorInfo;
  const IDDCX_MONITOR_DESCRIPTION& description = info.MonitorDescription;
  if (info.Size != sizeof(IDDCX_MONITOR_INFO) || description.Size != sizeof(IDDCX_MONITOR_DESCRIPTION) ||
      description.Type != IDDCX_MONITOR_DESCRIPTION_TYPE_EDID)
    return STATUS_INVALID_PARAMETER;
  // An EDID is one or more 128-byte blocks.
  if (description.DataSize != 0 &&
      (description.pData == nullptr || description.DataSize % 128 != 0 || description.DataSize > kMaxEdidBytes))
    return STATUS_INVALID_PARAMETER;
  IddState* state = adapter->state;
  std::lock_guard lock(state->monitors_lock);
  if (state->monitors.size() >= adapter->max_monitors) return STATUS_UNSUCCESSFUL;
  auto monitor = std::make_shared<MonitorObject>();
  if (!attach_context(*monitor, in->ObjectAttributes)) return STATUS_INVALID_PARAMETER;
  monitor->state = state;
  monitor->adapter = adapter.get();
  monitor->connector = info.ConnectorIndex;
  const auto* edid = static_cast<const uint8_t*>(description.pData);
  monitor->edid.assign(edid, edid + description.DataSize);
  register_object(monitor);
  state->monitors.push_back(monitor);
  out->MonitorObject = monitor.get();
  return STATUS_SUCCESS;
}

MonitorMode mode_of(const DISPLAYCONFIG_VIDEO_SIGNAL_INFO& signal) {
  MonitorMode mode;
  mode.width = signal.activeSize.cx;
  mode.height = signal.activeSize.cy;
  mode.refresh = signal.vSyncFreq.Denominator != 0 ? signal.vSyncFreq.Numerator / signal.vSyncFreq.Denominator : 0;
  return mode;
}

// The operating system's side of an arrival: the modes the monitor offers,
// the target modes, the commit of the preferred one and a swap chain.
NtStatus idd_monitor_arrival(IDDCX_MONITOR handle, IDARG_OUT_MONITORARRIVAL* out) {
  auto monitor = lookup<MonitorObject>(handle, WdfObject::Kind::monitor);
  if (!monitor || out == nullptr) return STATUS_INVALID_PARAMETER;
  if (monitor->arrived) return STATUS_UNSUCCESSFUL;
  const IDD_CX_CLIENT_CONFIG& callbacks = monitor->adapter->device->idd;

  IDDCX_MONITOR_DESCRIPTION description{sizeof(IDDCX_MONITOR_DESCRIPTION), IDDCX_MONITOR_DESCRIPTION_TYPE_EDID,
                                        static_cast<uint32_t>(monitor->edid.size()), monitor->edid.data()};
  std::vector<MonitorMode> modes;
  if (callbacks.EvtIddCxParseMonitorDescription != nullptr && !monitor->edid.empty()) {
    IDARG_IN_PARSEMONITORDESCRIPTION query{description, 0, nullptr};
    IDARG_OUT_PARSEMONITORDESCRIPTION answer{};
    NtStatus status = callbacks.EvtIddCxParseMonitorDescription(&query, &answer);
    if (!nt_success(status)) return status;
    const uint32_t count = std::min(answer.MonitorModeBufferOutputCount, kMaxModes);
    std::vector<IDDCX_MONITOR_MODE> buffer(count);
    IDARG_IN_PARSEMONITORDESCRIPTION fill{description, count, buffer.data()};
    answer = {};
    status = callbacks.EvtIddCxParseMonitorDescription(&fill, &answer);
    if (!nt_success(status)) return status;
    for (uint32_t i = 0; i < std::min(count, answer.MonitorModeBufferOutputCount); ++i) {
      MonitorMode mode = mode_of(buffer[i].MonitorVideoSignalInfo);
      mode.preferred = (i == answer.PreferredMonitorModeIdx);
      modes.push_back(mode);
    }
  } else if (callbacks.EvtIddCxMonitorGetDefaultDescriptionModes != nullptr) {
    IDARG_IN_GETDEFAULTDESCRIPTIONMODES query{0, nullptr};
    IDARG_OUT_GETDEFAULTDESCRIPTIONMODES answer{};
    callbacks.EvtIddCxMonitorGetDefaultDescriptionModes(handle, &query, &answer);
    const uint32_t count = std::min(answer.DefaultMonitorModeBufferOutputCount, kMaxModes);
    std::vector<IDDCX_MONITOR_MODE> buffer(count);
    IDARG_IN_GETDEFAULTDESCRIPTIONMODES fill{count, buffer.data()};
    answer = {};
    const NtStatus status = callbacks.EvtIddCxMonitorGetDefaultDescriptionModes(handle, &fill, &answer);
    if (!nt_success(status)) return status;
    for (uint32_t i = 0; i < std::min(count, answer.DefaultMonitorModeBufferOutputCount); ++i) {
      MonitorMode mode = mode_of(buffer[i].MonitorVideoSignalInfo);
      mode.preferred = (i == answer.PreferredMonitorModeIdx);
      modes.push_back(mode);
    }
  }

  // The target modes must cover the preferred monitor mode to light it up.
  std::vector<IDDCX_TARGET_MODE> targets;
  if (callbacks.EvtIddCxMonitorQueryTargetModes != nullptr) {
    IDARG_IN_QUERYTARGETMODES query{description, 0, nullptr};
    IDARG_OUT_QUERYTARGETMODES answer{};
    NtStatus status = callbacks.EvtIddCxMonitorQueryTargetModes(handle, &query, &answer);
    if (!nt_success(status)) return status;
    targets.resize(std::min(answer.TargetModeBufferOutputCount, kMaxModes));
    IDARG_IN_QUERYTARGETMODES fill{description, static_cast<uint32_t>(targets.size()), targets.data()};
    status = callbacks.EvtIddCxMonitorQueryTargetModes(handle, &fill, &answer);
    if (!nt_success(status)) return status;
  }

  IddState* state = monitor->state;
  monitor->target_id = state->services.topology.add_indirect(modes, monitor->edid);
  monitor->arrived = true;
  out->OsAdapterLuid = kRenderAdapterLuid;
  out->OsTargetId = monitor->target_id;

  const MonitorMode* active = nullptr;
  for (const auto& mode : modes)
    if (mode.preferred) active = &mode;
  const IDDCX_TARGET_MODE* target = nullptr;
  for (const auto& t : targets) {
    const MonitorMode m = mode_of(t.TargetVideoSignalInfo);
    if (active != nullptr && m.width == active->width && m.height == active->height) target = &t;
  }
  if (target == nullptr && !targets.empty()) target = &targets.front();
  if (target == nullptr) return STATUS_SUCCESS;  // nothing to show: the path stays inactive

  if (callbacks.EvtIddCxAdapterCommitModes != nullptr) {
    IDDCX_PATH path{sizeof(IDDCX_PATH), handle, IDDCX_PATH_FLAGS_ACTIVE, target->TargetVideoSignalInfo};
    IDARG_IN_COMMITMODES commit{1, &path};
    callbacks.EvtIddCxAdapterCommitModes(monitor->adapter, &commit);
  }
  if (callbacks.EvtIddCxMonitorAssignSwapChain != nullptr) {
    auto swap_chain = std::make_shared<SwapChainObject>();
    swap_chain->state = state;
    swap_chain->new_frame = create_event(false, false);
    swap_chain->target_id = monitor->target_id;
    swap_chain->frames_waiting = 1;  // the desktop's first frame
    register_object(swap_chain);
    monitor->swap_chain = swap_chain;
    IDARG_IN_SETSWAPCHAIN assign{swap_chain.get(), swap_chain->new_frame, kRenderAdapterLuid};
    callbacks.EvtIddCxMonitorAssignSwapChain(handle, &assign);
    set_event(swap_chain->new_frame);
  }
  return STATUS_SUCCESS;
}

NtStatus idd_monitor_departure(IDDCX_MONITOR handle) {
  auto monitor = lookup<MonitorObject>(handle, WdfObject::Kind::monitor);
  if (!monitor) return STATUS_INVALID_PARAMETER;
  const IDD_CX_CLIENT_CONFIG& callbacks = monitor->adapter->device->idd;
  if (auto swap_chain = std::move(monitor->swap_chain)) {
    if (callbacks.EvtIddCxMonitorUnassignSwapChain != nullptr) callbacks.EvtIddCxMonitorUnassignSwapChain(handle);
    // The driver may have deleted it already; its worker is gone either way.
    destroy_object(swap_chain.get());
    close_event(swap_chain->new_frame);
    swap_chain->new_frame = nullptr;
  }
  IddState* state = monitor->state;
  if (monitor->arrived) state->services.topology.remove(monitor->target_id);
  monitor->arrived = false;
  {
    std::lock_guard lock(state->monitors_lock);
    std::erase(state->monitors, monitor);
  }
  destroy_object(handle);
  return STATUS_SUCCESS;
}

HRESULT idd_swap_chain_set_device(IDDCX_SWAPCHAIN handle, const IDARG_IN_SWAPCHAINSETDEVICE* in) {
  auto swap_chain = lookup<SwapChainObject>(handle, WdfObject::Kind::swap_chain);
  if (!swap_chain) return E_HANDLE;
  if (in == nullptr || in->pDevice == nullptr) return E_INVALIDARG;
  std::lock_guard lock(swap_chain->lock);
  swap_chain->device_set = true;
  return S_OK;
}

HRESULT idd_release_and_acquire(IDDCX_SWAPCHAIN handle, IDARG_OUT_RELEASEANDACQUIREBUFFER* out) {
  auto swap_chain = lookup<SwapChainObject>(handle, WdfObject::Kind::swap_chain);
  if (!swap_chain) return E_HANDLE;
  if (out == nullptr) return E_INVALIDARG;
  std::lock_guard lock(swap_chain->lock);
  if (!swap_chain->device_set) return E_FAIL;
  if (swap_chain->frames_waiting == 0) return E_PENDING;
  --swap_chain->frames_waiting;
  swap_chain->surface.frame = ++swap_chain->frame_number;
  out->MetaData = {sizeof(IDDCX_METADATA), swap_chain->frame_number, &swap_chain->surface};
  return S_OK;
}

HRESULT idd_finished_processing(IDDCX_SWAPCHAIN handle) {
  auto swap_chain = lookup<SwapChainObject>(handle, WdfObject::Kind::swap_chain);
  if (!swap_chain) return E_HANDLE;
  swap_chain->state->services.topology.count_frame(swap_chain->target_id);
  return S_OK;
}

// --- render adapter, scheduler, GUIDs, tracing ---------------------------------

HRESULT render_device_create(LUID luid, RENDER_DEVICE* device) {
  if (device == nullptr) return E_INVALIDARG;
  if (luid.LowPart != kRenderAdapterLuid.LowPart || luid.HighPart != kRenderAdapterLuid.HighPart) return E_FAIL;
  *device = new RenderDevice{luid};
  return S_OK;
}

void render_device_release(RENDER_DEVICE device) { delete device; }
void surface_release(SURFACE) {}

int g_task_token;
void* av_set_task(const char16_t* task, uint32_t* index) {
  if (task == nullptr || index == nullptr) return nullptr;
  *index = 1;
  return &g_task_token;
}
bool av_revert_task(void* task) { return task == &g_task_token; }

HRESULT co_create_guid(Guid* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  *guid = platform::guid_create();
  return S_OK;
}

void trace(const char* text) {
  if (text != nullptr) host_trace(text);
}

const IDD_FRAMEWORK kFramework = {
    sizeof(IDD_FRAMEWORK),
    wdf_driver_create,
    wdf_set_pnp_power,
    wdf_device_create,
    wdf_create_interface,
    wdf_set_interface_state,
    wdf_get_context,
    wdf_object_delete,
    wdf_input_buffer,
    wdf_output_buffer,
    wdf_complete,
    wdf_complete_with_information,
    idd_device_init_config,
    idd_device_initialize,
    idd_adapter_init_async,
    idd_monitor_create,
    idd_monitor_arrival,
    idd_monitor_departure,
    idd_swap_chain_set_device,
    idd_release_and_acquire,
    idd_finished_processing,
    render_device_create,
    render_device_release,
    surface_release,
    create_event,
    set_event,
    close_event,
    wait_for_multiple,
    av_set_task,
    av_revert_task,
    co_create_guid,
    trace,
};

const IDD_FRAMEWORK& idd_framework(IddState* loading) {
  t_loading = loading;
  return kFramework;
}

}  // namespace idd_objects
}  // namespace tvlx::host
