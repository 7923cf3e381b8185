// A small driver for testing the host's framework: it echoes, parks one
// cancelable request and one without a cancel path, and releases them on
// demand.
#include <cstring>
#include <mutex>

#include "echo_driver.h"
#include "platform/host/framework/iddcx_layer.h"

using namespace tvlx::idd;
using tvlx::platform::STATUS_CANCELLED;
using tvlx::platform::STATUS_INVALID_PARAMETER;
using tvlx::platform::STATUS_SUCCESS;
using tvlx::platform::STATUS_UNSUCCESSFUL;

namespace {

// Set once in DriverEntry before any callback is registered. The pointer is kept, not the table,
// so the table has to outlive the driver.
const IDD_FRAMEWORK* fw = nullptr;
// Guards parked and stuck. The requests taken out of them are completed after the lock is dropped.
std::mutex slots_lock;
WDFREQUEST parked = nullptr;  // cancelable
WDFREQUEST stuck = nullptr;   // no cancel path

// Owns the request once cancellation has won. It clears the slot only if the request is still
// there, since take_parked may have emptied it or a newer request may have replaced it.
void on_cancel(WDFREQUEST request) {
  {
    std::lock_guard lock(slots_lock);
    if (parked == request) parked = nullptr;
  }
  fw->WdfRequestComplete(request, STATUS_CANCELLED);
}

// The parked request, if it is ours to complete.
WDFREQUEST take_parked() {
  // Call with slots_lock held. The slot is emptied either way, but STATUS_CANCELLED from the
  // unmark means on_cancel will complete the request, so null is returned to prevent a second
  // completion.
  WDFREQUEST request = parked;
  parked = nullptr;
  if (request != nullptr && fw->WdfRequestUnmarkCancelable(request) == STATUS_CANCELLED) return nullptr;
  return request;
}

void release(WDFREQUEST request) {
  void* out = nullptr;
  size_t out_length = 0;
  // "released" is exactly 8 bytes, copied without its terminator. With an output buffer under 8
  // bytes the request still succeeds, but carries no data.
  if (fw->WdfRequestRetrieveOutputBuffer(request, 8, &out, &out_length) == STATUS_SUCCESS) {
    std::memcpy(out, "released", 8);
    fw->WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 8);
  } else {
    fw->WdfRequestComplete(request, STATUS_SUCCESS);
  }
}

// Exists only to ask for a context the device lacks: on_device_add creates the device with null
// attributes.
struct NOT_A_CONTEXT {
  int value;
};
WDF_DECLARE_CONTEXT_TYPE(NOT_A_CONTEXT)

void misuse(WDFDEVICE device, WDFREQUEST request) {
  void* in = nullptr;
  // Stays 0 if the input is shorter than 4 bytes.
  uint32_t which = 0;
  if (fw->WdfRequestRetrieveInputBuffer(request, sizeof which, &in, nullptr) == STATUS_SUCCESS)
    std::memcpy(&which, in, sizeof which);
  switch (which) {
    case ECHO_MISUSE_COMPLETE_TWICE:
      // The shared completion after the switch is the second one.
      fw->WdfRequestComplete(request, STATUS_SUCCESS);
      break;
    case ECHO_MISUSE_CONTEXT_OF_ANOTHER_TYPE:
      WdfObjectGet_NOT_A_CONTEXT(fw, device);
      break;
    case ECHO_MISUSE_DELETE_THE_DEVICE:
      fw->WdfObjectDelete(device);
      break;
    case ECHO_MISUSE_SET_A_CLOSED_EVENT: {
      HANDLE_EVENT event = fw->CreateEvent(false, false);
      fw->CloseEvent(event);
      fw->SetEvent(event);
      break;
    }
    case ECHO_MISUSE_COMPLETE_WHILE_CANCELABLE:
      // Left marked on purpose, so the completion below hits a request that is still cancelable.
      fw->WdfRequestMarkCancelableEx(request, on_cancel);
      break;
    case ECHO_MISUSE_UNMARK_NEVER_MARKED:
      fw->WdfRequestUnmarkCancelable(request);
      break;
    default:
      break;
  }
  fw->WdfRequestComplete(request, STATUS_SUCCESS);
}

void on_io_control(WDFDEVICE device, WDFREQUEST request, size_t, size_t, uint32_t code) {
  switch (code) {
    case ECHO_IOCTL_MISUSE:
      misuse(device, request);
      return;
    case ECHO_IOCTL_ECHO: {
      void* in = nullptr;
      void* out = nullptr;
      size_t in_length = 0, out_length = 0;
      // Each buffer must hold at least 1 byte. The reply length is the smaller of the two: 16
      // bytes in and 10 out echoes 10.
      if (fw->WdfRequestRetrieveInputBuffer(request, 1, &in, &in_length) != STATUS_SUCCESS ||
          fw->WdfRequestRetrieveOutputBuffer(request, 1, &out, &out_length) != STATUS_SUCCESS) {
        fw->WdfRequestComplete(request, STATUS_INVALID_PARAMETER);
        return;
      }
      // One system buffer: the input is already where the output goes.
      fw->WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, in_length < out_length ? in_length : out_length);
      return;
    }
    case ECHO_IOCTL_PARK: {
      // Held across marking and storing, so an on_cancel on another thread waits until parked is
      // set and then clears it. Otherwise a cancelled request could be left in the slot.
      std::unique_lock lock(slots_lock);
      if (fw->WdfRequestMarkCancelableEx(request, on_cancel) == STATUS_CANCELLED) {
        lock.unlock();
        fw->WdfRequestComplete(request, STATUS_CANCELLED);
        return;
      }
      // A newer request displaces the older one, which completes with success unless its
      // cancellation got there first.
      WDFREQUEST earlier = take_parked();
      parked = request;
      lock.unlock();
      if (earlier != nullptr) fw->WdfRequestComplete(earlier, STATUS_SUCCESS);
      return;
    }
    case ECHO_IOCTL_PARK_STUCK: {
      std::lock_guard lock(slots_lock);
      // One slot only: a second request while it is full fails with STATUS_UNSUCCESSFUL below.
      if (stuck == nullptr) {
        stuck = request;
        return;
      }
      break;
    }
    case ECHO_IOCTL_RELEASE: {
      std::unique_lock lock(slots_lock);
      WDFREQUEST earlier = take_parked();
      // The parked request goes first. The stuck one is taken only when none is parked or its
      // cancel won, and the swap leaves that slot null.
      if (earlier == nullptr) std::swap(earlier, stuck);
      lock.unlock();
      if (earlier == nullptr) break;
      release(earlier);
      fw->WdfRequestComplete(request, STATUS_SUCCESS);
      return;
    }
    default:
      break;
  }
  // Unknown codes, a second stuck request and a release with nothing held end here.
  fw->WdfRequestComplete(request, code == ECHO_IOCTL_ECHO ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL);
}

NtStatus on_d0_entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  // The interface is enabled only while the device is in D0; on_d0_exit turns it off again.
  fw->WdfDeviceSetDeviceInterfaceState(device, &kEchoInterface, true);
  return STATUS_SUCCESS;
}

NtStatus on_d0_exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  fw->WdfDeviceSetDeviceInterfaceState(device, &kEchoInterface, false);
  return STATUS_SUCCESS;
}

NtStatus on_device_add(WDFDRIVER, PWDFDEVICE_INIT init) {
  IDD_CX_CLIENT_CONFIG config{};
  config.Size = sizeof config;
  config.EvtIddCxDeviceIoControl = on_io_control;
  // Everything that configures init has to come before WdfDeviceCreate, which consumes it.
  NtStatus status = fw->IddCxDeviceInitConfig(init, &config);
  if (status != STATUS_SUCCESS) return status;
  WDF_PNPPOWER_EVENT_CALLBACKS power{sizeof power, on_d0_entry, on_d0_exit};
  fw->WdfDeviceInitSetPnpPowerEventCallbacks(init, &power);
  WDFDEVICE device = nullptr;
  status = fw->WdfDeviceCreate(&init, nullptr, &device);
  if (status != STATUS_SUCCESS) return status;
  status = fw->IddCxDeviceInitialize(device);
  if (status != STATUS_SUCCESS) return status;
  return fw->WdfDeviceCreateDeviceInterface(device, &kEchoInterface);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NtStatus DriverEntry(const IDD_FRAMEWORK* framework) {
  fw = framework;
  WDF_DRIVER_CONFIG config{sizeof config, on_device_add, nullptr};
  return fw->WdfDriverCreate(&config, nullptr, nullptr);
}
