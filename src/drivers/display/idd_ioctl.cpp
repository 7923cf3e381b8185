// The control codes of the virtual display device interface.
#include <cstring>
#include <new>

#include "drivers/display/idd_driver.h"
#include "drivers/display/virtual_monitor_edid.h"

namespace tvlx::vdisp {

using platform::nt_success;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;

namespace {

// Frees what a monitor context holds; also runs when the monitor goes away
// by D0 exit, so nothing leaks and no parked request is left behind.
void release_monitor_context(MONITOR_CONTEXT* context) {
  if (context == nullptr) return;
  delete context->lock;
  context->lock = nullptr;
  if (context->event != nullptr) g_framework->CloseEvent(context->event);
  context->event = nullptr;
  fail_parked_request(context, STATUS_UNSUCCESSFUL);
}

void on_monitor_cleanup(WDFOBJECT monitor) { release_monitor_context(context_of<MONITOR_CONTEXT>(monitor)); }

NtStatus connect_monitor(ADAPTER_CONTEXT* adapter_context, IDDCX_ADAPTER adapter, uint32_t index) {
  if (adapter_context->monitors[index] != nullptr) return STATUS_SUCCESS;

  IDDCX_MONITOR_INFO info{};
  info.Size = sizeof info;
  info.MonitorType = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INDIRECT_WIRED;
  info.ConnectorIndex = index;
  info.MonitorDescription = {sizeof(IDDCX_MONITOR_DESCRIPTION), IDDCX_MONITOR_DESCRIPTION_TYPE_EDID,
                             sizeof VirtualMonitorEdid, VirtualMonitorEdid};
  g_framework->CoCreateGuid(&info.MonitorContainerId);
  WDF_OBJECT_ATTRIBUTES attributes{sizeof attributes, sizeof(MONITOR_CONTEXT), "MONITOR_CONTEXT",
                                   on_monitor_cleanup, nullptr};
  const IDARG_IN_MONITORCREATE create{&attributes, &info};
  IDARG_OUT_MONITORCREATE created{};
  NtStatus status = g_framework->IddCxMonitorCreate(adapter, &create, &created);
  if (!nt_success(status)) return status;

  adapter_context->monitors[index] = created.MonitorObject;
  auto* context = new (context_of<MONITOR_CONTEXT>(created.MonitorObject)) MONITOR_CONTEXT{};
  context->adapter_context = adapter_context;
  context->index = index;
  context->lock = new std::mutex;
  context->event = g_framework->CreateEvent(true, false);
  context->parked = nullptr;
  context->worker = nullptr;

  IDARG_OUT_MONITORARRIVAL arrival{};
  status = g_framework->IddCxMonitorArrival(created.MonitorObject, &arrival);
  if (!nt_success(status)) {
    // A monitor that never arrived is not left plugged in.
    g_framework->IddCxMonitorDeparture(created.MonitorObject);
    adapter_context->monitors[index] = nullptr;
  }
  return status;
}

NtStatus disconnect_monitor(ADAPTER_CONTEXT* adapter_context, uint32_t index) {
  IDDCX_MONITOR monitor = adapter_context->monitors[index];
  if (monitor == nullptr) return STATUS_SUCCESS;
  release_monitor_context(context_of<MONITOR_CONTEXT>(monitor));
  const NtStatus status = g_framework->IddCxMonitorDeparture(monitor);
  adapter_context->monitors[index] = nullptr;
  return status;
}

NtStatus park_display_buffer_request(MONITOR_CONTEXT* monitor, WDFREQUEST request) {
  WDFREQUEST earlier = monitor->parked.exchange(request);
  if (earlier != nullptr) {
    // The newer request takes the slot; the earlier one learns it with 1.
    void* out = nullptr;
    size_t length = 0;
    const NtStatus status = g_framework->WdfRequestRetrieveOutputBuffer(earlier, sizeof(uint32_t), &out, &length);
    if (nt_success(status)) {
      const uint32_t one = 1;
      std::memcpy(out, &one, sizeof one);
      g_framework->WdfRequestCompleteWithInformation(earlier, STATUS_SUCCESS, sizeof one);
    } else {
      g_framework->WdfRequestComplete(earlier, status);
    }
  }
  return platform::STATUS_PENDING;
}

}  // namespace

void fail_parked_request(MONITOR_CONTEXT* monitor, NtStatus status) {
  if (monitor == nullptr) return;
  if (WDFREQUEST parked = monitor->parked.exchange(nullptr)) g_framework->WdfRequestComplete(parked, status);
}

void OnIddDeviceIoControl(WDFDEVICE device, WDFREQUEST request, size_t output_length, size_t input_length,
                          uint32_t code) {
  auto* device_context = context_of<DEVICE_CONTEXT>(device);
  ADAPTER_CONTEXT* adapter_context =
      (device_context != nullptr && device_context->adapter != nullptr)
          ? context_of<ADAPTER_CONTEXT>(device_context->adapter)
          : nullptr;
  if (adapter_context == nullptr) {
    g_framework->WdfRequestComplete(request, STATUS_UNSUCCESSFUL);
    return;
  }
  void* input = nullptr;
  size_t input_size = 0;
  NtStatus status = g_framework->WdfRequestRetrieveInputBuffer(request, sizeof(uint32_t), &input, &input_size);
  if (!nt_success(status)) {
    g_framework->WdfRequestComplete(request, status);
    return;
  }
  uint32_t index = 0;
  std::memcpy(&index, input, sizeof index);
  if (index >= TVLX_IDD_MAX_MONITORS) {
    g_framework->WdfRequestComplete(request, STATUS_INVALID_PARAMETER);
    return;
  }
  IDDCX_MONITOR monitor = adapter_context->monitors[index];
  size_t information = 0;

  switch (code) {
    case TVLX_IDD_IOCTL_CONNECT:
      status = connect_monitor(adapter_context, device_context->adapter, index);
      break;
    case TVLX_IDD_IOCTL_DISCONNECT:
      status = disconnect_monitor(adapter_context, index);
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
      if (input_length != sizeof(TVLX_IDD_SET_RESOLUTION_INPUT)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      if (monitor != nullptr) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      TVLX_IDD_RESOLUTION_LIST list;
      std::memcpy(&list, static_cast<const uint8_t*>(input) + sizeof(uint32_t), sizeof list);
      // More entries than the list holds is refused; the old list stays.
      if (list.count > TVLX_IDD_MAX_RESOLUTIONS) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      g_stored_lists[index] = list;
      status = STATUS_SUCCESS;
      break;
    }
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
      park_display_buffer_request(context_of<MONITOR_CONTEXT>(monitor), request);
      return;  // left pending
    default:
      status = STATUS_UNSUCCESSFUL;
  }
  g_framework->WdfRequestCompleteWithInformation(request, status, nt_success(status) ? information : 0);
}

}  // namespace tvlx::vdisp
