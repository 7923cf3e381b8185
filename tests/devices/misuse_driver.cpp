// A deliberately wrong WDM driver: a plain function driver on the root
// device whose control codes each break one rule of the framework (see
// misuse_driver.h), and one that parks a request with a cancel routine.
#include <cstring>

#include "misuse_driver.h"
#include "platform/host/framework/wdm_layer.h"

using namespace tvlx::wdm;
using tvlx::platform::STATUS_CANCELLED;
using tvlx::platform::STATUS_INVALID_DEVICE_REQUEST;
using tvlx::platform::STATUS_SUCCESS;

namespace {

// Set once by DriverEntry before any callback is registered; all calls into the framework go
// through it.
const WDM_FRAMEWORK* fw = nullptr;

// Lives in the memory IoCreateDevice allocates with the device, so it is gone once the device is
// deleted. lower receives the requests passed down; link names the interface and is freed on
// removal.
struct Extension {
  DEVICE_OBJECT* lower;
  char16_t* link;
};

// The request may be gone after IoCompleteRequest, so the status is returned from the parameter
// and not read back from it.
NtStatus complete(IRP* irp, NtStatus status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  fw->IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Skipping the stack location lets the lower driver see the same parameters; nothing here looks at
// the request afterwards.
NtStatus pass_down(DEVICE_OBJECT* device, IRP* irp) {
  fw->IoSkipCurrentIrpStackLocation(irp);
  return fw->IoCallDriver(static_cast<Extension*>(device->DeviceExtension)->lower, irp);
}

// The only completion a parked request gets, since the driver keeps no pointer to it.
void on_cancel(DEVICE_OBJECT*, IRP* irp) { complete(irp, STATUS_CANCELLED); }

// Static storage, so its address never came from the pool.
int g_not_pool;

// A case that breaks goes on to the success completion at the bottom; a case that returns has
// already completed or pended the request.
NtStatus misuse(DEVICE_OBJECT* device, IRP* irp, uint32_t code) {
  KIRQL irql = 0;
  KSPIN_LOCK lock{};
  switch (code) {
    case MISUSE_IOCTL_PARK:
      // Marking the request goes together with returning STATUS_PENDING; the caller must not take
      // it as finished.
      fw->IoMarkIrpPending(irp);
      fw->IoSetCancelRoutine(irp, on_cancel);
      return STATUS_PENDING;
    case MISUSE_IOCTL_UNINITIALISED_EVENT: {
      // Zeroed memory only: KeInitializeEvent is left out on purpose.
      KEVENT event{};
      fw->KeSetEvent(&event, 0, false);
      break;
    }
    case MISUSE_IOCTL_UNINITIALISED_SPIN_LOCK:
      fw->KeAcquireSpinLock(&lock, &irql);
      break;
    case MISUSE_IOCTL_WAIT_UNDER_SPIN_LOCK: {
      KEVENT event{};
      // The event starts signalled, so the wait has nothing to wait for and only the held spin
      // lock breaks the rule.
      fw->KeInitializeEvent(&event, NotificationEvent, true);
      fw->KeInitializeSpinLock(&lock);
      fw->KeAcquireSpinLock(&lock, &irql);
      fw->KeWaitForSingleObject(&event);
      break;
    }
    case MISUSE_IOCTL_FAST_MUTEX_UNDER_SPIN_LOCK: {
      FAST_MUTEX mutex{};
      // Mutex and lock are both set up properly, which leaves the acquire under the lock as the
      // single misuse.
      fw->ExInitializeFastMutex(&mutex);
      fw->KeInitializeSpinLock(&lock);
      fw->KeAcquireSpinLock(&lock, &irql);
      fw->ExAcquireFastMutex(&mutex);
      break;
    }
    case MISUSE_IOCTL_PAGED_POOL_UNDER_SPIN_LOCK:
      fw->KeInitializeSpinLock(&lock);
      fw->KeAcquireSpinLock(&lock, &irql);
      // Holding the spin lock means running at dispatch level, where paged pool may not be
      // requested.
      fw->ExAllocatePoolWithTag(PagedPool, 16, 0x7473654D);
      break;
    case MISUSE_IOCTL_COMPLETE_TWICE:
      // The shared completion after the switch is the second one.
      complete(irp, STATUS_SUCCESS);
      break;
    case MISUSE_IOCTL_FREE_FOREIGN_MEMORY:
      fw->ExFreePool(&g_not_pool);
      break;
    case MISUSE_IOCTL_LEAVE_POOL_BLOCK:
      // The pointer is dropped, so nothing can free the block later.
      fw->ExAllocatePoolWithTag(NonPagedPool, 16, 0x7473654D);
      break;
    case MISUSE_IOCTL_LEAVE_DEVICE: {
      DEVICE_OBJECT* extra = nullptr;
      fw->IoCreateDevice(device->DriverObject, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, false, &extra);
      break;
    }
    case MISUSE_IOCTL_USE_DELETED_DEVICE: {
      DEVICE_OBJECT* extra = nullptr;
      fw->IoCreateDevice(device->DriverObject, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, false, &extra);
      fw->IoDeleteDevice(extra);
      // extra still holds the address of the device just deleted.
      fw->ObReferenceObject(extra);
      break;
    }
    case MISUSE_IOCTL_SECURE_DEVICE: {
      const auto& parameters = fw->IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
      const auto* text = static_cast<const char16_t*>(irp->AssociatedIrp.SystemBuffer);
      // The length is in bytes and the last whole UTF-16 unit must be zero: 6 bytes are 3 units,
      // so text[2] is tested. Below 2 bytes there is no unit to test.
      if (text == nullptr || parameters.InputBufferLength < 2 || text[parameters.InputBufferLength / 2 - 1] != 0)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
      static constexpr Guid kClass{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
      DEVICE_OBJECT* secured = nullptr;
      const NtStatus status = fw->IoCreateDeviceSecure(device->DriverObject, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0,
                                                       false, text, &kClass, &secured);
      if (status == STATUS_SUCCESS) fw->IoDeleteDevice(secured);
      return complete(irp, status);
    }
    case MISUSE_IOCTL_COMPLETE_WITH_CANCEL_ROUTINE:
      // The routine is still set when the shared completion runs.
      fw->IoSetCancelRoutine(irp, on_cancel);
      break;
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  return complete(irp, STATUS_SUCCESS);
}

NtStatus dispatch_create_close(DEVICE_OBJECT*, IRP* irp) { return complete(irp, STATUS_SUCCESS); }

NtStatus dispatch_control(DEVICE_OBJECT* device, IRP* irp) {
  return misuse(device, irp, fw->IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode);
}

NtStatus dispatch_pnp(DEVICE_OBJECT* device, IRP* irp) {
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  switch (fw->IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      fw->IoSetDeviceInterfaceState(extension->link, true);
      break;
    case IRP_MN_REMOVE_DEVICE: {
      // The link is needed to switch the interface off, so it is freed only afterwards. The device
      // goes last because pass_down() still reads its extension.
      fw->IoSetDeviceInterfaceState(extension->link, false);
      fw->ExFreePool(extension->link);
      DEVICE_OBJECT* lower = extension->lower;
      irp->IoStatus.Status = STATUS_SUCCESS;
      const NtStatus status = pass_down(device, irp);
      fw->IoDetachDevice(lower);
      fw->IoDeleteDevice(device);
      return status;
    }
    default:
      break;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  return pass_down(device, irp);
}

NtStatus dispatch_power(DEVICE_OBJECT* device, IRP* irp) {
  // Must come while the current stack location is still this driver's, hence before the skip.
  fw->PoStartNextPowerIrp(irp);
  fw->IoSkipCurrentIrpStackLocation(irp);
  return fw->PoCallDriver(static_cast<Extension*>(device->DeviceExtension)->lower, irp);
}

NtStatus add_device(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical) {
  DEVICE_OBJECT* device = nullptr;
  NtStatus status = fw->IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, false, &device);
  if (status != STATUS_SUCCESS) return status;
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  status = fw->IoRegisterDeviceInterface(physical, &kMisuseInterface, &extension->link);
  // Returns the device that was on top of the stack until now, the target for everything passed
  // down.
  if (status == STATUS_SUCCESS) extension->lower = fw->IoAttachDeviceToDeviceStack(device, physical);
  // Until this flag is cleared the device counts as still being set up.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return status;
}

}  // namespace

// C linkage and default visibility let the module's entry be found by its plain name. The
// framework table is stored first because the callbacks depend on it.
extern "C" __attribute__((visibility("default"))) NtStatus DriverEntry(const WDM_FRAMEWORK* framework,
                                                                        DRIVER_OBJECT* driver, const char16_t*) {
  fw = framework;
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create_close;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_create_close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_control;
  driver->MajorFunction[IRP_MJ_PNP] = dispatch_pnp;
  driver->MajorFunction[IRP_MJ_POWER] = dispatch_power;
  driver->AddDevice = add_device;
  return STATUS_SUCCESS;
}
