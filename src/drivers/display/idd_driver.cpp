// The indirect display driver: driver entry, device add, power and adapter
// start. It gives the system one virtual monitor that the control codes plug
// in and out.
#include "drivers/display/idd_driver.h"

#include <new>

#include "drivers/display/swap_chain_worker.h"

namespace tvlx::vdisp {

using platform::nt_success;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;

// Stays null until DriverEntry has accepted the table, which is why trace tests it before calling
// through it.
const IDD_FRAMEWORK* g_framework = nullptr;
TVLX_IDD_RESOLUTION_LIST g_stored_lists[TVLX_IDD_MAX_MONITORS];

void trace(const char* text) {
  if (g_framework != nullptr) g_framework->Trace(text);
}

namespace {

// Adapter start is asynchronous, so its real outcome arrives here and not in OnIddDeviceD0Entry.
// Only a good outcome fills list 0 with the defaults.
NtStatus OnAdapterInitFinished(IDDCX_ADAPTER, const IDARG_IN_ADAPTER_INIT_FINISHED* in) {
  if (!nt_success(in->AdapterInitStatus)) return in->AdapterInitStatus;
  set_default_list(&g_stored_lists[0]);
  return in->AdapterInitStatus;
}

NtStatus OnAdapterCommitModes(IDDCX_ADAPTER, const IDARG_IN_COMMITMODES* in) {
  for (uint32_t i = 0; i < in->PathCount; ++i) {
    const IDDCX_PATH& path = in->pPaths[i];
    // An inactive path carries no mode to record, so its monitor keeps the size from its last
    // active commit.
    if ((path.Flags & IDDCX_PATH_FLAGS_ACTIVE) == 0) continue;
    MONITOR_CONTEXT* context = monitor_context_of(path.MonitorObject);
    context->committed_width = path.TargetVideoSignalInfo.activeSize.cx;
    context->committed_height = path.TargetVideoSignalInfo.activeSize.cy;
  }
  return STATUS_SUCCESS;
}

// Runs on each entry to the working state, but creates the adapter only once. The device interface
// is enabled before the adapter exists, so control codes can come in while the adapter pointer is
// still null; OnIddDeviceIoControl handles that case.
NtStatus OnIddDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  g_framework->WdfDeviceSetDeviceInterfaceState(device, &GUID_DEVINTERFACE_TVLX_IDD, true);
  DEVICE_CONTEXT* device_context = device_context_of(device);
  if (device_context == nullptr) return STATUS_UNSUCCESSFUL;
  // The adapter survives a power-down: D0 exit departs the monitors but leaves this pointer set.
  // Without this return, the next power-up would start a second adapter on the same device.
  if (device_context->adapter != nullptr) return STATUS_SUCCESS;

  // Static because the capabilities hold pointers to it, and the start that reads them is
  // asynchronous.
  static const IDDCX_ENDPOINT_VERSION version{sizeof(IDDCX_ENDPOINT_VERSION), 1, 0, 0, 0};
  IDDCX_ADAPTER_CAPS caps{};
  caps.Size = sizeof caps;
  caps.Flags = IDDCX_ADAPTER_FLAGS_USE_SMALLEST_MODE;
  caps.MaxDisplayPipelineRate = 0;
  // The same constant sizes the monitor slots and the stored lists and bounds the index in the
  // control codes, so these must change together.
  caps.MaxMonitorsSupported = TVLX_IDD_MAX_MONITORS;
  caps.EndPointDiagnostics.Size = sizeof caps.EndPointDiagnostics;
  caps.EndPointDiagnostics.GammaSupport = IDDCX_FEATURE_IMPLEMENTATION_NONE;
  caps.EndPointDiagnostics.TransmissionType = IDDCX_TRANSMISSION_TYPE_OTHER;
  caps.EndPointDiagnostics.pEndPointFriendlyName = u"Tavolinex_vdispidd";
  caps.EndPointDiagnostics.pEndPointModelName = u"Tavolinex_vdispidd";
  caps.EndPointDiagnostics.pEndPointManufacturerName = u"Halvorn";
  caps.EndPointDiagnostics.pHardwareVersion = &version;
  caps.EndPointDiagnostics.pFirmwareVersion = &version;

  const WDF_OBJECT_ATTRIBUTES attributes{sizeof attributes, nullptr, nullptr, WDF_TYPE_INFO(ADAPTER_CONTEXT)};
  const IDARG_IN_ADAPTER_INIT init{device, &caps, &attributes};
  IDARG_OUT_ADAPTER_INIT out{};
  const NtStatus status = g_framework->IddCxAdapterInitAsync(&init, &out);
  if (nt_success(status)) {
    // Set only on success. After a failure the pointer stays null, so CONNECT answers
    // STATUS_DEVICE_NOT_READY and a later power-up tries again.
    device_context->adapter = out.AdapterObject;
    // Built in place in memory that belongs to the adapter object, so it must never be deleted.
    // The empty braces null every monitor slot, meaning nothing is plugged in.
    auto* adapter_context = new (adapter_context_of(out.AdapterObject)) ADAPTER_CONTEXT{};
    adapter_context->device_context = device_context;
  }
  return status;
}

NtStatus OnIddDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  DEVICE_CONTEXT* device_context = device_context_of(device);
  if (device_context == nullptr) return STATUS_UNSUCCESSFUL;
  if (device_context->adapter != nullptr) {
    ADAPTER_CONTEXT* adapter_context = adapter_context_of(device_context->adapter);
    // Taken by reference so that the assignment below clears the slot itself and not a copy.
    for (auto& monitor : adapter_context->monitors) {
      if (monitor == nullptr) continue;
      g_framework->IddCxMonitorDeparture(monitor);
      // A pointer left here would make connect_monitor report success after the next power-up
      // without creating a monitor.
      monitor = nullptr;
    }
  }
  g_framework->WdfDeviceSetDeviceInterfaceState(device, &GUID_DEVINTERFACE_TVLX_IDD, false);
  return STATUS_SUCCESS;
}

void OnDeviceCleanup(WDFOBJECT) { trace("device cleanup"); }
void OnDeviceDestroy(WDFOBJECT) { trace("device destroy"); }

// The order matters: the display configuration and the power callbacks are attached to the init
// structure, which WdfDeviceCreate consumes, while IddCxDeviceInitialize and the interface need
// the finished device. The first failing step ends the sequence and its status is returned.
NtStatus OnIddDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  IDD_CX_CLIENT_CONFIG config{};
  config.Size = sizeof config;
  config.EvtIddCxDeviceIoControl = OnIddDeviceIoControl;
  config.EvtIddCxAdapterInitFinished = OnAdapterInitFinished;
  config.EvtIddCxAdapterCommitModes = OnAdapterCommitModes;
  config.EvtIddCxParseMonitorDescription = OnParseMonitorDescription;
  config.EvtIddCxMonitorGetDefaultDescriptionModes = OnMonitorGetDefaultModes;
  config.EvtIddCxMonitorQueryTargetModes = OnMonitorQueryTargetModes;
  config.EvtIddCxMonitorAssignSwapChain = OnMonitorAssignSwapChain;
  config.EvtIddCxMonitorUnassignSwapChain = OnMonitorUnassignSwapChain;
  NtStatus status = g_framework->IddCxDeviceInitConfig(init, &config);
  if (!nt_success(status)) return status;

  const WDF_PNPPOWER_EVENT_CALLBACKS power{sizeof power, OnIddDeviceD0Entry, OnIddDeviceD0Exit};
  g_framework->WdfDeviceInitSetPnpPowerEventCallbacks(init, &power);

  const WDF_OBJECT_ATTRIBUTES attributes{sizeof attributes, OnDeviceCleanup, OnDeviceDestroy,
                                         WDF_TYPE_INFO(DEVICE_CONTEXT)};
  WDFDEVICE device = nullptr;
  status = g_framework->WdfDeviceCreate(&init, &attributes, &device);
  if (!nt_success(status)) return status;
  status = g_framework->IddCxDeviceInitialize(device);
  if (!nt_success(status)) return status;
  // Registers the interface that D0 entry switches on and D0 exit switches off.
  return g_framework->WdfDeviceCreateDeviceInterface(device, &GUID_DEVINTERFACE_TVLX_IDD);
}

// The driver object's clean-up ends the driver's tracing, its last act.
void OnDriverCleanup(WDFOBJECT) { trace("driver cleanup: tracing stops"); }

}  // namespace
}  // namespace tvlx::vdisp

extern "C" __attribute__((visibility("default"))) tvlx::platform::NtStatus DriverEntry(
    const tvlx::idd::IDD_FRAMEWORK* framework) {
  using namespace tvlx::vdisp;
  // The table is called through by field, so one of another size, and thus another layout, is
  // refused before the global pointer is set or anything is traced.
  if (framework == nullptr || framework->Size != sizeof(tvlx::idd::IDD_FRAMEWORK)) return STATUS_INVALID_PARAMETER;
  g_framework = framework;
  trace("driver entry: tracing starts");
  const WDF_DRIVER_CONFIG config{sizeof(WDF_DRIVER_CONFIG), OnIddDeviceAdd, nullptr};
  const WDF_OBJECT_ATTRIBUTES attributes{sizeof attributes, OnDriverCleanup, nullptr, nullptr};
  const NtStatus status = g_framework->WdfDriverCreate(&config, &attributes, nullptr);
  // Without a driver object there is nothing for OnDriverCleanup to run on, so the end of tracing
  // is recorded here.
  if (!nt_success(status)) trace("driver create failed: tracing stops");
  return status;
}
