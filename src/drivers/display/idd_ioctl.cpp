// The control codes of the virtual display device interface.
#include <cstring>
#include <new>

#include "drivers/display/idd_driver.h"
#include "drivers/display/swap_chain_worker.h"
#include "drivers/display/virtual_monitor_edid.h"

namespace tvlx::vdisp {

using platform::nt_success;
using platform::STATUS_DEVICE_NOT_READY;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;

namespace {

// The context's members go with the monitor, however it departs (DISCONNECT,
// D0 exit or a failed arrival).
void on_monitor_cleanup(WDFOBJECT monitor) { monitor_context_of(monitor)->~MONITOR_CONTEXT(); }

// Creates the monitor, fills its slot and context, then announces it. Connecting an index that is
// already plugged in succeeds and changes nothing.
NtStatus connect_monitor(ADAPTER_CONTEXT* adapter_context, IDDCX_ADAPTER adapter, uint32_t index) {
  if (adapter_context->monitors[index] != nullptr) return STATUS_SUCCESS;

  IDDCX_MONITOR_INFO info{};
  info.Size = sizeof info;
  info.MonitorType = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INDIRECT_WIRED;
  // One index serves as connector number, monitor slot and stored list number.
  info.ConnectorIndex = index;
  info.MonitorDescription = {sizeof(IDDCX_MONITOR_DESCRIPTION), IDDCX_MONITOR_DESCRIPTION_TYPE_EDID,
                             sizeof VirtualMonitorEdid, VirtualMonitorEdid};
  // A new GUID for each creation, so two plug-ins of the same index do not share a container ID.
  g_framework->CoCreateGuid(&info.MonitorContainerId);
  // The context lives in memory owned by the monitor object, so the clean-up callback runs its
  // destructor explicitly and nothing deletes it.
  const WDF_OBJECT_ATTRIBUTES attributes{sizeof attributes, on_monitor_cleanup, nullptr,
                                         WDF_TYPE_INFO(MONITOR_CONTEXT)};
  const IDARG_IN_MONITORCREATE create{&attributes, &info};
  IDARG_OUT_MONITORCREATE created{};
  NtStatus status = g_framework->IddCxMonitorCreate(adapter, &create, &created);
  if (!nt_success(status)) return status;

  // Slot and context must be ready before the arrival call, because arrival sets off callbacks
  // that use them; OnMonitorQueryTargetModes, for one, reads the index from the context.
  adapter_context->monitors[index] = created.MonitorObject;
  new (monitor_context_of(created.MonitorObject)) MONITOR_CONTEXT(adapter_context, index);

  IDARG_OUT_MONITORARRIVAL arrival{};
  status = g_framework->IddCxMonitorArrival(created.MonitorObject, &arrival);
  if (!nt_success(status)) {
    // A monitor that never arrived is not left plugged in.
    g_framework->IddCxMonitorDeparture(created.MonitorObject);
    // An empty slot lets a later CONNECT try again instead of taking the early success above.
    adapter_context->monitors[index] = nullptr;
  }
  return status;
}

// Disconnecting an empty slot counts as success. Otherwise the slot is cleared before the
// departure, so it does not go on pointing at a monitor that is leaving.
NtStatus disconnect_monitor(ADAPTER_CONTEXT* adapter_context, uint32_t index) {
  IDDCX_MONITOR monitor = adapter_context->monitors[index];
  if (monitor == nullptr) return STATUS_SUCCESS;
  adapter_context->monitors[index] = nullptr;
  return g_framework->IddCxMonitorDeparture(monitor);
}

}  // namespace

MONITOR_CONTEXT::MONITOR_CONTEXT(ADAPTER_CONTEXT* adapter, uint32_t monitor_index)
    : adapter_context(adapter), index(monitor_index) {
  // From here on the cancel callback can find this monitor's slot and empty it.
  track_parked_slot(this, true);
}

MONITOR_CONTEXT::~MONITOR_CONTEXT() {
  // The worker ends first; a request parked without one learns it here.
  worker.reset();
  fail_parked_request(this, STATUS_UNSUCCESSFUL);
  // Comes after the parked request is settled: a cancel arriving before that must still find the
  // slot to empty it. It must also precede the release of the memory, or the tracking list would
  // keep a dangling pointer.
  track_parked_slot(this, false);
}

// Each request is completed once: early failures complete it and return, and the switch cases
// break to the shared completion at the end. GET_DISPLAY_BUFFER is the exception, as it passes the
// request on.
void OnIddDeviceIoControl(WDFDEVICE device, WDFREQUEST request, size_t output_length, size_t input_length,
                          uint32_t code) {
  DEVICE_CONTEXT* device_context = device_context_of(device);
  if (device_context == nullptr) {
    g_framework->WdfRequestComplete(request, STATUS_UNSUCCESSFUL);
    return;
  }
  // Before the adapter exists no monitor can be plugged in; the rest answers.
  ADAPTER_CONTEXT* adapter_context =
      device_context->adapter != nullptr ? adapter_context_of(device_context->adapter) : nullptr;
  void* input = nullptr;
  size_t input_size = 0;
  // Every code must supply at least four bytes of input, since all begin with the monitor index.
  NtStatus status = g_framework->WdfRequestRetrieveInputBuffer(request, sizeof(uint32_t), &input, &input_size);
  if (!nt_success(status)) {
    g_framework->WdfRequestComplete(request, status);
    return;
  }
  uint32_t index = 0;
  // Copied bytewise, so the buffer's alignment does not matter.
  std::memcpy(&index, input, sizeof index);
  if (index >= TVLX_IDD_MAX_MONITORS) {
    g_framework->WdfRequestComplete(request, STATUS_INVALID_PARAMETER);
    return;
  }
  // Null means either that no adapter exists yet or that the slot is empty; the cases below treat
  // both alike unless they test the adapter themselves.
  IDDCX_MONITOR monitor = adapter_context != nullptr ? adapter_context->monitors[index] : nullptr;
  size_t information = 0;

  switch (code) {
    case TVLX_IDD_IOCTL_CONNECT:
      status = adapter_context != nullptr ? connect_monitor(adapter_context, device_context->adapter, index)
                                          : STATUS_DEVICE_NOT_READY;
      break;
    case TVLX_IDD_IOCTL_DISCONNECT:
      // With no adapter nothing can be plugged in, so the wanted state already holds. CONNECT, in
      // contrast, cannot do its work yet.
      status = adapter_context != nullptr ? disconnect_monitor(adapter_context, index) : STATUS_SUCCESS;
      break;
    case TVLX_IDD_IOCTL_GET_CONNECT_STATE: {
      void* out = nullptr;
      if (output_length != sizeof(uint32_t)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = g_framework->WdfRequestRetrieveOutputBuffer(request, sizeof(uint32_t), &out, nullptr);
      if (!nt_success(status)) break;
      const uint32_t state = monitor != nullptr ? 1 : 0;
      std::memcpy(out, &state, sizeof state);
      information = sizeof state;
      break;
    }
    case TVLX_IDD_IOCTL_GET_RESOLUTION_LIST: {
      void* out = nullptr;
      if (output_length != sizeof(TVLX_IDD_RESOLUTION_LIST)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = g_framework->WdfRequestRetrieveOutputBuffer(request, sizeof(TVLX_IDD_RESOLUTION_LIST), &out, nullptr);
      if (!nt_success(status)) break;
      std::memcpy(out, &g_stored_lists[index], sizeof(TVLX_IDD_RESOLUTION_LIST));
      information = sizeof(TVLX_IDD_RESOLUTION_LIST);
      break;
    }
    case TVLX_IDD_IOCTL_SET_RESOLUTION_LIST: {
      // Only four bytes were guaranteed above. This exact size check keeps the copy of the list,
      // which starts right after the index, inside the input buffer.
      if (input_length != sizeof(TVLX_IDD_SET_RESOLUTION_INPUT)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      // The list may change only while unplugged, so it cannot differ from the modes a present
      // monitor has already reported.
      if (monitor != nullptr) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      TVLX_IDD_RESOLUTION_LIST list;
      std::memcpy(&list, static_cast<const uint8_t*>(input) + sizeof(uint32_t), sizeof list);
      // A list the monitor could not offer is refused; the old list stays.
      if (!list_is_valid(list)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      g_stored_lists[index] = list;
      status = STATUS_SUCCESS;
      break;
    }
    // Both codes only check that a monitor is plugged in and write a trace line; no capture state
    // is kept.
    case TVLX_IDD_IOCTL_START_CAPTURE:
    case TVLX_IDD_IOCTL_STOP_CAPTURE:
      status = monitor != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
      trace(code == TVLX_IDD_IOCTL_START_CAPTURE ? "start capture" : "stop capture");
      break;
    case TVLX_IDD_IOCTL_GET_DISPLAY_BUFFER:
      if (monitor == nullptr) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      // The parking code now owns the request and may already have completed it, so it must not be
      // touched after this call.
      park_display_buffer_request(monitor_context_of(monitor), request);
      return;  // left pending
    default:
      status = STATUS_UNSUCCESSFUL;
  }
  // A failed request reports zero bytes, whatever its case had set.
  g_framework->WdfRequestCompleteWithInformation(request, status, nt_success(status) ? information : 0);
}

}  // namespace tvlx::vdisp
