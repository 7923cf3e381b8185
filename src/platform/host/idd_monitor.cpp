// The IddCx adapter and its monitors, and the system's side of a monitor's
// arrival (the modes it offers, the target modes, the commit of the
// preferred one and a swap chain) and of a mode change (a new commit and a
// new swap chain). Modes a driver answers are checked as the class
// extension checks them.
#include <algorithm>
#include <optional>

#include "platform/host/idd_state.h"

namespace tvlx::host::idd_objects {

// Keeps a copy, so the driver's structure may go after the call. The runner clears init->state
// when device add returns, which is how a kept init pointer is recognised here.
NtStatus idd_device_init_config(PWDFDEVICE_INIT init, const IDD_CX_CLIENT_CONFIG* config) {
  if (init == nullptr || init->state == nullptr)
    host_misuse("IddCxDeviceInitConfig", "not the device-add callback's WDFDEVICE_INIT");
  if (config == nullptr || config->Size != sizeof(IDD_CX_CLIENT_CONFIG)) return STATUS_INVALID_PARAMETER;
  init->idd = *config;
  init->idd_configured = true;
  return STATUS_SUCCESS;
}

// Sets the flag that idd_adapter_init_async insists on, so the driver has to make this call first.
NtStatus idd_device_initialize(WDFDEVICE handle) {
  auto device = require<DeviceObject>(handle, WdfObject::Kind::device, "IddCxDeviceInitialize");
  device->initialized = true;
  return STATUS_SUCCESS;
}

// Only records the adapter and returns. The driver learns that the start finished from power_up(),
// which sees init_pending and calls EvtIddCxAdapterInitFinished after D0 entry.
NtStatus idd_adapter_init_async(const IDARG_IN_ADAPTER_INIT* in, IDARG_OUT_ADAPTER_INIT* out) {
  if (in == nullptr || out == nullptr || in->pCaps == nullptr) return STATUS_INVALID_PARAMETER;
  auto device = require<DeviceObject>(in->WdfDevice, WdfObject::Kind::device, "IddCxAdapterInitAsync");
  if (!device->initialized) return STATUS_INVALID_PARAMETER;
  const IDDCX_ADAPTER_CAPS& caps = *in->pCaps;
  if (caps.Size != sizeof(IDDCX_ADAPTER_CAPS) ||
      caps.EndPointDiagnostics.Size != sizeof(IDDCX_ENDPOINT_DIAGNOSTIC_INFO) || caps.MaxMonitorsSupported == 0 ||
      caps.EndPointDiagnostics.pEndPointFriendlyName == nullptr)
    return STATUS_INVALID_PARAMETER;
  // One adapter per device: device->adapter is a single pointer, and a second start is refused
  // rather than replacing it.
  if (device->adapter != nullptr) return STATUS_UNSUCCESSFUL;
  auto adapter = std::make_shared<AdapterObject>();
  // Done before registration, so a refused context leaves no handle behind and the new object is
  // simply freed.
  if (!attach_context(*adapter, in->ObjectAttributes)) return STATUS_INVALID_PARAMETER;
  adapter->state = device->state;
  adapter->device = device.get();
  adapter->max_monitors = caps.MaxMonitorsSupported;
  adapter->init_pending = true;
  // The registry holds the owning reference. The device and the monitors keep plain pointers to
  // the adapter, so it has to stay registered as long as they use it.
  register_object(adapter);
  device->adapter = adapter.get();
  out->AdapterObject = adapter.get();
  return STATUS_SUCCESS;
}

// Creates the monitor without showing it; the modes, the target id and the swap chain come with
// arrival. A description may be empty (size 0). Otherwise 256 bytes pass, 200 fail because 200 %
// 128 is 72, and 640 fail because they exceed kMaxEdidBytes (512).
NtStatus idd_monitor_create(IDDCX_ADAPTER handle, const IDARG_IN_MONITORCREATE* in, IDARG_OUT_MONITORCREATE* out) {
  auto adapter = require<AdapterObject>(handle, WdfObject::Kind::adapter, "IddCxMonitorCreate");
  if (in == nullptr || out == nullptr || in->pMonitorInfo == nullptr) return STATUS_INVALID_PARAMETER;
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
  // Held from the limit check to the push_back, so two creations at once cannot both take the last
  // free place.
  std::lock_guard lock(state->monitors_lock);
  // Counts monitors from creation on, arrived or not; a departure frees the place again.
  if (state->monitors.size() >= adapter->max_monitors) return STATUS_UNSUCCESSFUL;
  auto monitor = std::make_shared<MonitorObject>();
  if (!attach_context(*monitor, in->ObjectAttributes)) return STATUS_INVALID_PARAMETER;
  monitor->state = state;
  monitor->adapter = adapter.get();
  monitor->connector = info.ConnectorIndex;
  const auto* edid = static_cast<const uint8_t*>(description.pData);
  // The bytes are copied because the driver's buffer need not outlive the call. For an empty
  // description the range is empty, even with a null pointer.
  monitor->edid.assign(edid, edid + description.DataSize);
  register_object(monitor);
  state->monitors.push_back(monitor);
  out->MonitorObject = monitor.get();
  return STATUS_SUCCESS;
}

namespace {

MonitorMode mode_of(const DISPLAYCONFIG_VIDEO_SIGNAL_INFO& signal) {
  MonitorMode mode;
  mode.width = signal.activeSize.cx;
  mode.height = signal.activeSize.cy;
  // Whole hertz, rounded down: 60000/1001 becomes 59 and 60/1 becomes 60. Modes are compared by
  // this number, so 59.94 Hz does not match a 60 Hz mode. A zero denominator gives 0 instead of a
  // division fault.
  mode.refresh = signal.vSyncFreq.Denominator != 0 ? signal.vSyncFreq.Numerator / signal.vSyncFreq.Denominator : 0;
  return mode;
}

// A video signal the system can drive: every rate and size set, the total
// at least the active size, progressive, and the divider monitor modes
// leave at 0 and target modes set (1 for progressive).
void check_signal(const char* call, uint32_t index, const DISPLAYCONFIG_VIDEO_SIGNAL_INFO& s, bool target) {
  // Holds the first rule broken and the later ones go untested, so a signal with several faults is
  // reported for one. The size rules compare active with total: 1920 active in 2200 total passes,
  // 1920 in 1900 does not.
  std::string fault;
  if (s.pixelRate == 0) fault = "pixel rate 0";
  else if (s.hSyncFreq.Numerator == 0 || s.hSyncFreq.Denominator == 0) fault = "line frequency 0";
  else if (s.vSyncFreq.Numerator == 0 || s.vSyncFreq.Denominator == 0) fault = "refresh rate 0";
  else if (s.activeSize.cx == 0 || s.activeSize.cy == 0) fault = "active size 0";
  else if (s.totalSize.cx < s.activeSize.cx || s.totalSize.cy < s.activeSize.cy) fault = "total size below the active size";
  else if (s.scanLineOrdering != DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE) fault = "not progressive";
  else if (!target && s.vSyncFreqDivider != 0) fault = "a monitor mode with a vertical sync divider other than 0";
  else if (target && s.vSyncFreqDivider != 1) fault = "a progressive target mode with a vertical sync divider other than 1";
  if (!fault.empty()) host_misuse(call, "mode " + std::to_string(index) + ": " + fault);
}

void check_monitor_modes(const char* call, const std::vector<IDDCX_MONITOR_MODE>& modes, uint32_t count,
                         uint32_t preferred) {
  // The index counts from 0, so with 3 modes a preferred mode of 2 passes and 3 is misuse. An
  // empty list has no valid index and is let through.
  if (count != 0 && preferred >= count)
    host_misuse(call, "preferred mode " + std::to_string(preferred) + " of " + std::to_string(count));
  for (uint32_t i = 0; i < count; ++i) {
    if (modes[i].Size != sizeof(IDDCX_MONITOR_MODE)) host_misuse(call, "mode " + std::to_string(i) + ": size not set");
    check_signal(call, i, modes[i].MonitorVideoSignalInfo, false);
  }
}

// The monitor's modes: from its description when it has one, else the driver's defaults.
NtStatus monitor_modes(MonitorObject& monitor, const IDD_CX_CLIENT_CONFIG& callbacks,
                       const IDDCX_MONITOR_DESCRIPTION& description, std::vector<MonitorMode>* modes) {
  // Both callbacks are asked twice: first with no buffer to learn the count, then with a buffer of
  // that size to be filled. The buffer is capped at kMaxModes, so a driver announcing 100 modes is
  // given room for 64.
  std::vector<IDDCX_MONITOR_MODE> buffer;
  uint32_t count = 0;
  uint32_t preferred = 0;
  const char* call = nullptr;
  // A monitor with an EDID still falls to the default-modes callback when the driver has no
  // parser, and one without an EDID goes there directly.
  if (callbacks.EvtIddCxParseMonitorDescription != nullptr && !monitor.edid.empty()) {
    call = "EvtIddCxParseMonitorDescription";
    IDARG_IN_PARSEMONITORDESCRIPTION query{description, 0, nullptr};
    IDARG_OUT_PARSEMONITORDESCRIPTION answer{};
    NtStatus status = callbacks.EvtIddCxParseMonitorDescription(&query, &answer);
    if (!nt_success(status)) return status;
    buffer.resize(std::min(answer.MonitorModeBufferOutputCount, kMaxModes));
    IDARG_IN_PARSEMONITORDESCRIPTION fill{description, static_cast<uint32_t>(buffer.size()), buffer.data()};
    // Cleared so that a count or preferred index left from the first call cannot pass for an
    // answer to the second.
    answer = {};
    status = callbacks.EvtIddCxParseMonitorDescription(&fill, &answer);
    if (!nt_success(status)) return status;
    // The second answer may differ from the first. With room for 10, an answer of 8 uses 8 and an
    // answer of 12 uses 10, so the buffer is not read past its end.
    count = std::min<uint32_t>(buffer.size(), answer.MonitorModeBufferOutputCount);
    preferred = answer.PreferredMonitorModeIdx;
  } else if (callbacks.EvtIddCxMonitorGetDefaultDescriptionModes != nullptr) {
    call = "EvtIddCxMonitorGetDefaultDescriptionModes";
    IDARG_IN_GETDEFAULTDESCRIPTIONMODES query{0, nullptr};
    IDARG_OUT_GETDEFAULTDESCRIPTIONMODES answer{};
    callbacks.EvtIddCxMonitorGetDefaultDescriptionModes(&monitor, &query, &answer);
    buffer.resize(std::min(answer.DefaultMonitorModeBufferOutputCount, kMaxModes));
    IDARG_IN_GETDEFAULTDESCRIPTIONMODES fill{static_cast<uint32_t>(buffer.size()), buffer.data()};
    answer = {};
    const NtStatus status = callbacks.EvtIddCxMonitorGetDefaultDescriptionModes(&monitor, &fill, &answer);
    if (!nt_success(status)) return status;
    count = std::min<uint32_t>(buffer.size(), answer.DefaultMonitorModeBufferOutputCount);
    preferred = answer.PreferredMonitorModeIdx;
  }
  // With neither callback the list stays empty and that is no error; the monitor then arrives
  // without a preferred mode.
  if (call == nullptr) return STATUS_SUCCESS;
  check_monitor_modes(call, buffer, count, preferred);
  for (uint32_t i = 0; i < count; ++i) {
    MonitorMode mode = mode_of(buffer[i].MonitorVideoSignalInfo);
    // The index was checked against count above, so a list that is not empty gets exactly one
    // preferred mode.
    mode.preferred = (i == preferred);
    modes->push_back(mode);
  }
  return STATUS_SUCCESS;
}

// Uses the same two-step exchange as monitor_modes. Without the callback the list stays empty, and
// arrival then leaves the path inactive.
NtStatus target_modes(MonitorObject& monitor, const IDD_CX_CLIENT_CONFIG& callbacks,
                      const IDDCX_MONITOR_DESCRIPTION& description, std::vector<IDDCX_TARGET_MODE>* targets) {
  if (callbacks.EvtIddCxMonitorQueryTargetModes == nullptr) return STATUS_SUCCESS;
  const char* call = "EvtIddCxMonitorQueryTargetModes";
  IDARG_IN_QUERYTARGETMODES query{description, 0, nullptr};
  IDARG_OUT_QUERYTARGETMODES answer{};
  NtStatus status = callbacks.EvtIddCxMonitorQueryTargetModes(&monitor, &query, &answer);
  if (!nt_success(status)) return status;
  targets->resize(std::min(answer.TargetModeBufferOutputCount, kMaxModes));
  IDARG_IN_QUERYTARGETMODES fill{description, static_cast<uint32_t>(targets->size()), targets->data()};
  status = callbacks.EvtIddCxMonitorQueryTargetModes(&monitor, &fill, &answer);
  if (!nt_success(status)) return status;
  // Goes over the whole buffer, whose size comes from the first answer, so the driver has to fill
  // every mode it announced.
  for (uint32_t i = 0; i < targets->size(); ++i) {
    if ((*targets)[i].Size != sizeof(IDDCX_TARGET_MODE)) host_misuse(call, "mode " + std::to_string(i) + ": size not set");
    check_signal(call, i, (*targets)[i].TargetVideoSignalInfo, true);
  }
  return STATUS_SUCCESS;
}

// The system commits the monitor's path in one of its target modes; the
// driver's answer.
NtStatus commit_path(MonitorObject& monitor, size_t target) {
  // Set before the driver is asked and left so if it refuses; a caller that wants the old mode
  // back has to commit that one again. The index must lie within target_modes.
  monitor.lit_mode = target;
  const IDD_CX_CLIENT_CONFIG& callbacks = monitor.adapter->device->idd;
  // A driver without the callback has no say, which counts as consent.
  if (callbacks.EvtIddCxAdapterCommitModes == nullptr) return STATUS_SUCCESS;
  // The path and its arguments live on this stack frame, so they are valid for the driver during
  // the callback only.
  IDDCX_PATH path{sizeof(IDDCX_PATH), &monitor, IDDCX_PATH_FLAGS_ACTIVE,
                  monitor.target_modes[target].TargetVideoSignalInfo};
  IDARG_IN_COMMITMODES commit{1, &path};
  return callbacks.EvtIddCxAdapterCommitModes(monitor.adapter, &commit);
}

// The desktop composed at the size of the committed mode, in a surface of
// that size. The old picture goes first: it and the new one share a path.
void show_desktop(MonitorObject& monitor) {
  monitor.desktop.reset();
  const MonitorMode lit = mode_of(monitor.target_modes[monitor.lit_mode].TargetVideoSignalInfo);
  // On failure the desktop stays null: the monitor remains lit, but idd_paint_desktop then answers
  // STATUS_NO_SUCH_DEVICE.
  monitor.desktop = DesktopPicture::create(monitor.state->services.root, monitor.target_id, lit.width, lit.height);
  if (!monitor.desktop) host_trace("no desktop surface for monitor " + std::to_string(monitor.target_id));
}

}  // namespace

// Asks the driver for all its modes before anything is changed, so a failure up to that point
// leaves the monitor as it was and not arrived. After that it joins the topology, and its path is
// lit if there is a target mode to light.
NtStatus idd_monitor_arrival(IDDCX_MONITOR handle, IDARG_OUT_MONITORARRIVAL* out) {
  auto monitor = require<MonitorObject>(handle, WdfObject::Kind::monitor, "IddCxMonitorArrival");
  if (out == nullptr) return STATUS_INVALID_PARAMETER;
  if (monitor->arrived) return STATUS_UNSUCCESSFUL;
  const IDD_CX_CLIENT_CONFIG& callbacks = monitor->adapter->device->idd;
  // Points into the monitor's own copy of the EDID, so the bytes stay put during the driver's
  // callbacks.
  const IDDCX_MONITOR_DESCRIPTION description{sizeof(IDDCX_MONITOR_DESCRIPTION), IDDCX_MONITOR_DESCRIPTION_TYPE_EDID,
                                              static_cast<uint32_t>(monitor->edid.size()), monitor->edid.data()};
  std::vector<MonitorMode> modes;
  NtStatus status = monitor_modes(*monitor, callbacks, description, &modes);
  if (!nt_success(status)) return status;
  // The target modes must cover the preferred monitor mode to light it up.
  std::vector<IDDCX_TARGET_MODE> targets;
  status = target_modes(*monitor, callbacks, description, &targets);
  if (!nt_success(status)) return status;

  IddState* state = monitor->state;
  // The id given here is what painting and mode changes look the monitor up by, and arrived tells
  // departure that there is a topology entry to remove, so the two are set together.
  monitor->target_id = state->services.topology.add_indirect(modes, monitor->edid);
  monitor->arrived = true;
  // Filled in before the commit and the swap chain, while the driver's arrival call is still under
  // way.
  out->OsAdapterLuid = kRenderAdapterLuid;
  out->OsTargetId = monitor->target_id;

  // Stays null when the driver gave no modes. It points into modes, which must not change until
  // the search below is done.
  const MonitorMode* active = nullptr;
  for (const auto& mode : modes)
    if (mode.preferred) active = &mode;
  std::optional<size_t> lit;
  for (size_t i = 0; i < targets.size(); ++i) {
    const MonitorMode m = mode_of(targets[i].TargetVideoSignalInfo);
    if (active != nullptr && m.width == active->width && m.height == active->height) lit = i;
  }
  // Without a target of the preferred size the first one is taken; only an empty target list
  // leaves lit unset.
  if (!lit && !targets.empty()) lit = 0;
  // Has to come before commit_path, which reads the list from the monitor. Moving the vector keeps
  // its order, so the index in lit still fits.
  monitor->target_modes = std::move(targets);
  if (!lit) return STATUS_SUCCESS;  // nothing to show: the path stays inactive

  // The order counts: the commit sets lit_mode, show_desktop takes the picture's size from it, and
  // the swap chain is handed over once the picture has been set up.
  commit_path(*monitor, *lit);
  show_desktop(*monitor);
  assign_swap_chain(*monitor);
  return STATUS_SUCCESS;
}

// Called by the driver, and by stop() for monitors left behind. The swap chain goes first, while
// the monitor's handle is still valid. A monitor that never arrived has no topology entry, so that
// step is skipped for it.
NtStatus idd_monitor_departure(IDDCX_MONITOR handle) {
  auto monitor = require<MonitorObject>(handle, WdfObject::Kind::monitor, "IddCxMonitorDeparture");
  unassign_swap_chain(*monitor);
  monitor->desktop.reset();
  IddState* state = monitor->state;
  if (monitor->arrived) state->services.topology.remove(monitor->target_id);
  monitor->arrived = false;
  {
    // Locked for the list alone: destroy_object runs the driver's callbacks, which must not find
    // monitors_lock taken if they call back into the framework.
    std::lock_guard lock(state->monitors_lock);
    std::erase(state->monitors, monitor);
  }
  // The local reference keeps the object alive until this function returns, although the list and
  // the registry have both let it go.
  destroy_object(handle);
  return STATUS_SUCCESS;
}

NtStatus idd_paint_desktop(IddState* state, const PaintRequest& request) {
  std::shared_ptr<MonitorObject> monitor;
  {
    // Covers the search only. The shared reference keeps the monitor alive afterwards, so painting
    // does not block other users of the list.
    std::lock_guard lock(state->monitors_lock);
    for (auto& m : state->monitors)
      if (m->arrived && m->target_id == request.monitor_id) monitor = m;
  }
  // A monitor that is connected but has no picture gets the same answer as an unknown id.
  if (!monitor || !monitor->desktop) return STATUS_NO_SUCH_DEVICE;
  if (!monitor->desktop->paint(request.x, request.y, request.width, request.height, request.rgb))
    return STATUS_INVALID_PARAMETER;
  // The new picture is the swap chain's next frame.
  if (auto swap_chain = monitor->swap_chain) {
    {
      // The frame is counted before the event is set, so a driver thread woken by it finds the
      // frame waiting. The lock is released first, so that thread does not run straight into it.
      std::lock_guard lock(swap_chain->lock);
      ++swap_chain->frames_waiting;
    }
    set_event(swap_chain->new_frame);
  }
  // Also reached without a swap chain: the painting then stays in the desktop picture and no frame
  // is announced.
  return STATUS_SUCCESS;
}

// Changes the mode in two stages: everything that can be refused without the driver is checked
// first, while the old swap chain still runs, and only then is the path torn down and committed
// anew.
NtStatus idd_set_monitor_mode(IddState* state, uint32_t monitor_id, const MonitorMode& wanted) {
  std::shared_ptr<MonitorObject> monitor;
  {
    std::lock_guard lock(state->monitors_lock);
    for (auto& m : state->monitors)
      if (m->arrived && m->target_id == monitor_id) monitor = m;
  }
  if (!monitor) return STATUS_NO_SUCH_DEVICE;
  MonitorMode mode;
  // From here on the mode the topology found is used, not the wanted one, both for the search and
  // for set_current.
  const NtStatus found = state->services.topology.find_mode(monitor_id, wanted, &mode);
  if (!nt_success(found)) return found;
  // The monitor's mode must also be one the driver can drive on its target.
  std::optional<size_t> target;
  // Stops at the first target with the same size and whole-hertz refresh. A 1920x1080 target at
  // 60000/1001 counts as 59, so it fits a monitor mode of 59 and not one of 60.
  for (size_t i = 0; i < monitor->target_modes.size() && !target; ++i) {
    const MonitorMode m = mode_of(monitor->target_modes[i].TargetVideoSignalInfo);
    if (m.width == mode.width && m.height == mode.height && m.refresh == mode.refresh) target = i;
  }
  if (!target) return STATUS_NOT_SUPPORTED;
  if (*target == monitor->lit_mode) return STATUS_SUCCESS;  // already shown: nothing changes

  // As the system does: the swap chain of the old mode goes, the new path is
  // committed, and the driver gets a new swap chain at the new size.
  const size_t before = monitor->lit_mode;
  unassign_swap_chain(*monitor);
  if (!nt_success(commit_path(*monitor, *target))) {
    host_trace("the driver refused the mode of monitor " + std::to_string(monitor_id) + "; the old one stays");
    // Puts lit_mode back to the old target. The desktop picture and the topology were not touched
    // yet, so they still match it, and the driver gets a fresh swap chain for the one taken away.
    commit_path(*monitor, before);
    assign_swap_chain(*monitor);
    return STATUS_UNSUCCESSFUL;
  }
  show_desktop(*monitor);
  // Recorded only after the driver has accepted, so the topology does not report a mode that was
  // refused.
  state->services.topology.set_current(monitor_id, mode);
  assign_swap_chain(*monitor);
  return STATUS_SUCCESS;
}

// Replaces the swap chain without a new commit, so mode and desktop picture stay. If several
// monitors have one, the last in the list is taken.
bool idd_reassign_swap_chain(IddState* state) {
  std::shared_ptr<MonitorObject> monitor;
  {
    std::lock_guard lock(state->monitors_lock);
    for (auto& m : state->monitors)
      if (m->swap_chain) monitor = m;
  }
  if (!monitor) return false;
  unassign_swap_chain(*monitor);
  assign_swap_chain(*monitor);
  return true;
}

}  // namespace tvlx::host::idd_objects
