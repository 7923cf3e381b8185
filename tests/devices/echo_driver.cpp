// A small driver for testing the host's framework: it echoes, parks one
// request at a time, and releases the parked request on demand.
#include <atomic>
#include <cstring>

#include "echo_driver.h"
#include "platform/host/iddcx_layer.h"

using namespace tvlx::idd;
using tvlx::platform::STATUS_INVALID_PARAMETER;
using tvlx::platform::STATUS_SUCCESS;
using tvlx::platform::STATUS_UNSUCCESSFUL;

namespace {

const IDD_FRAMEWORK* fw = nullptr;
std::atomic<WDFREQUEST> parked{nullptr};

void on_io_control(WDFDEVICE, WDFREQUEST request, size_t output_length, size_t input_length, uint32_t code) {
  switch (code) {
    case ECHO_IOCTL_ECHO: {
      void* in = nullptr;
      void* out = nullptr;
      size_t in_length = 0, out_length = 0;
      if (fw->WdfRequestRetrieveInputBuffer(request, 1, &in, &in_length) != STATUS_SUCCESS ||
          fw->WdfRequestRetrieveOutputBuffer(request, 1, &out, &out_length) != STATUS_SUCCESS) {
        fw->WdfRequestComplete(request, STATUS_INVALID_PARAMETER);
        return;
      }
      const size_t n = in_length < out_length ? in_length : out_length;
      std::memcpy(out, in, n);
      fw->WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, n);
      return;
    }
    case ECHO_IOCTL_PARK: {
      WDFREQUEST earlier = parked.exchange(request);
      if (earlier != nullptr) fw->WdfRequestComplete(earlier, STATUS_SUCCESS);
      return;
    }
    case ECHO_IOCTL_RELEASE: {
      WDFREQUEST earlier = parked.exchange(nullptr);
      if (earlier == nullptr) {
        fw->WdfRequestComplete(request, STATUS_UNSUCCESSFUL);
        return;
      }
      void* out = nullptr;
      size_t out_length = 0;
      if (fw->WdfRequestRetrieveOutputBuffer(earlier, 8, &out, &out_length) == STATUS_SUCCESS) {
        std::memcpy(out, "released", 8);
        fw->WdfRequestCompleteWithInformation(earlier, STATUS_SUCCESS, 8);
      } else {
        fw->WdfRequestComplete(earlier, STATUS_SUCCESS);
      }
      fw->WdfRequestComplete(request, STATUS_SUCCESS);
      return;
    }
    default:
      fw->WdfRequestComplete(request, STATUS_INVALID_PARAMETER);
  }
}

NtStatus on_d0_entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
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
