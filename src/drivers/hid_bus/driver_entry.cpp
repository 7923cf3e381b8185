// Driver entry, device add, unload and the dispatch routers: every request
// is sent on to the bus or the child routine of its device.
#include <cstring>

#include "hid_bus.h"

namespace tvlx::hidbus {

// Null until DriverEntry stores the host's table; the routines here call through it without
// checking, so nothing may run before that.
const WDM_FRAMEWORK* g_wdm = nullptr;
uint32_t g_debug_level = 0x000CCCCC;
char16_t* g_registry_path = nullptr;

namespace {

using PFN_RTL_GET_PRODUCT_INFO = bool (*)(uint32_t major, uint32_t minor, uint32_t sp_major, uint32_t sp_minor,
                                          uint32_t* product_type);

// Releases the path copy made by DriverEntry. Clearing the pointer keeps a repeated call from
// freeing it twice.
void driver_unload(DRIVER_OBJECT*) {
  if (g_registry_path != nullptr) g_wdm->ExFreePool(g_registry_path);
  g_registry_path = nullptr;
}

// Builds the bus device in full before it joins the stack: extension fields, events, child list
// and WMI first, then interface registration, then attachment. A failure in the last two steps
// undoes the earlier ones and returns that status.
NtStatus add_device(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical) {
  DEVICE_OBJECT* device = nullptr;
  NtStatus status = g_wdm->IoCreateDevice(driver, sizeof(BusExtension), nullptr, FILE_DEVICE_BUS_EXTENDER,
                                          FILE_DEVICE_SECURE_OPEN, true, &device);
  if (!nt_success(status)) return status;
  BusExtension* bus = bus_of(device);
  bus->common.self = device;
  bus->common.is_bus = 1;
  bus->common.debug_level = g_debug_level;
  bus->common.system_power = PowerSystemWorking;
  bus->common.device_power = PowerDeviceUnspecified;
  bus->physical = physical;
  // The count starts at 1 for the device's own existence, so 1 means idle and 0 means that last
  // reference was given up. The events match: remove_event starts unset, stop_event starts set
  // because no request is running.
  bus->outstanding_io = 1;
  g_wdm->KeInitializeEvent(&bus->remove_event, NotificationEvent, false);
  g_wdm->KeInitializeEvent(&bus->stop_event, NotificationEvent, true);
  // An empty list is a head that points at itself in both directions.
  bus->children.next = bus->children.prev = &bus->children;
  g_wdm->ExInitializeFastMutex(&bus->mutex);
  device->Flags |= DO_POWER_PAGABLE;
  wmi_init(bus);

  status = g_wdm->IoRegisterDeviceInterface(physical, &GUID_DEVINTERFACE_HNVHIDBUS, &bus->interface_link);
  if (nt_success(status)) {
    bus->lower = g_wdm->IoAttachDeviceToDeviceStack(device, physical);
    // The attach call reports failure only by null, so it is turned into a status for the shared
    // cleanup below.
    if (bus->lower == nullptr) status = STATUS_NO_SUCH_DEVICE;
  }
  if (!nt_success(status)) {
    // Freed before the device is deleted, because the pointer is stored in the extension, which
    // goes away with the device.
    if (bus->interface_link != nullptr) g_wdm->ExFreePool(bus->interface_link);
    if (bus->lower != nullptr) g_wdm->IoDetachDevice(bus->lower);
    g_wdm->IoDeleteDevice(device);
    return status;
  }
  // Cleared last: while the flag is set, the I/O manager refuses opens and attachments to the
  // device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace

void io_increment(BusExtension* bus) {
  // Only the step from 1 to 2, the first request on an idle bus, clears stop_event; later ones
  // find it already clear.
  if (__atomic_add_fetch(&bus->outstanding_io, 1, __ATOMIC_ACQ_REL) == 2) g_wdm->KeClearEvent(&bus->stop_event);
}

void io_decrement(BusExtension* bus) {
  // The result of the atomic step is kept so each threshold is judged on this caller's own
  // decrement. Going from 3 to 2 signals nothing, 2 to 1 sets stop_event for an idle bus, and 1 to
  // 0 sets remove_event.
  const int32_t left = __atomic_sub_fetch(&bus->outstanding_io, 1, __ATOMIC_ACQ_REL);
  if (left == 1) g_wdm->KeSetEvent(&bus->stop_event, 0, false);
  if (left == 0) g_wdm->KeSetEvent(&bus->remove_event, 0, false);
}

namespace {

NtStatus signal_done(DEVICE_OBJECT*, IRP*, void* context) {
  g_wdm->KeSetEvent(static_cast<KEVENT*>(context), 0, false);
  // Halts completion at this driver, so the IRP is still valid when forward_and_wait reads its
  // status. Whoever called that function must complete the IRP afterwards.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NtStatus forward_and_wait(DEVICE_OBJECT* lower, IRP* irp) {
  KEVENT done{};
  g_wdm->KeInitializeEvent(&done, NotificationEvent, false);
  // Copied rather than skipped, because the completion routine is stored in the next stack
  // location; after a skip that would be this driver's own.
  g_wdm->IoCopyCurrentIrpStackLocationToNext(irp);
  g_wdm->IoSetCompletionRoutine(irp, signal_done, &done, true, true, true);
  // The completion routine signals whether the lower drivers finished at once or later.
  g_wdm->IoCallDriver(lower, irp);
  // The event lives on this stack frame, so the function can't return until it has been signalled.
  g_wdm->KeWaitForSingleObject(&done);
  return irp->IoStatus.Status;
}

// Reuses the current stack location and sets no completion routine, so the caller must not touch
// the IRP afterwards.
NtStatus pass_down(DEVICE_OBJECT* lower, IRP* irp) {
  g_wdm->IoSkipCurrentIrpStackLocation(irp);
  return g_wdm->IoCallDriver(lower, irp);
}

NtStatus dispatch_create_close(DEVICE_OBJECT* device, IRP* irp) {
  if (!common_of(device)->is_bus) return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
  BusExtension* bus = bus_of(device);
  if (load(bus->common.pnp_state) == Deleted) return complete_irp(irp, STATUS_NO_SUCH_DEVICE);
  // Holds the count above idle until completion has returned, so a stop or remove that waits on
  // the events doesn't overtake this request.
  io_increment(bus);
  complete_irp(irp, STATUS_SUCCESS);
  io_decrement(bus);
  return STATUS_SUCCESS;
}

// The is_bus test works for either kind of device because both extensions begin with
// CommonExtension.
NtStatus dispatch_pnp(DEVICE_OBJECT* device, IRP* irp) {
  return common_of(device)->is_bus ? bus_pnp(device, irp) : child_pnp(device, irp);
}

NtStatus dispatch_power(DEVICE_OBJECT* device, IRP* irp) {
  return common_of(device)->is_bus ? bus_power(device, irp) : child_power(device, irp);
}

}  // namespace tvlx::hidbus

using namespace tvlx::hidbus;

extern "C" __attribute__((visibility("default"))) NtStatus DriverEntry(const WDM_FRAMEWORK* framework,
                                                                        DRIVER_OBJECT* driver,
                                                                        const char16_t* registry_path) {
  // The size must match exactly, since every later call relies on the table having the layout this
  // driver was built with.
  if (framework == nullptr || framework->Size != sizeof(WDM_FRAMEWORK) || driver == nullptr)
    return STATUS_INVALID_PARAMETER;
  g_wdm = framework;
  size_t length = 0;
  while (registry_path != nullptr && registry_path[length] != 0) ++length;
  // The extra character holds the terminator. A null path counts as length 0, so a one-character
  // buffer is allocated and becomes an empty string.
  g_registry_path = static_cast<char16_t*>(
      g_wdm->ExAllocatePoolWithTag(PagedPool, (length + 1) * sizeof(char16_t), kPoolTag));
  if (g_registry_path == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (length != 0) std::memcpy(g_registry_path, registry_path, length * sizeof(char16_t));
  g_registry_path[length] = 0;

  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create_close;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_create_close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_bus_control;
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatch_internal_control;
  driver->MajorFunction[IRP_MJ_PNP] = dispatch_pnp;
  driver->MajorFunction[IRP_MJ_POWER] = dispatch_power;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = dispatch_system_control;
  driver->AddDevice = add_device;
  driver->DriverUnload = driver_unload;

  // On Windows 6.0 and later the product type is read too; the driver
  // behaves the same whatever it is, so the answer is not kept.
  RTL_OSVERSIONINFOEXW version{};
  // RtlGetVersion looks at this size to choose the structure form; the service pack fields used
  // below exist only in the extended one.
  version.Base.dwOSVersionInfoSize = sizeof version;
  if (nt_success(g_wdm->RtlGetVersion(&version.Base)) && version.Base.dwMajorVersion >= 6) {
    // Looked up by name at run time because the routine may not be exported; a null result just
    // skips the call.
    auto get_product_info =
        reinterpret_cast<PFN_RTL_GET_PRODUCT_INFO>(g_wdm->MmGetSystemRoutineAddress(u"RtlGetProductInfo"));
    uint32_t product = 0;
    if (get_product_info != nullptr)
      get_product_info(version.Base.dwMajorVersion, version.Base.dwMinorVersion, version.wServicePackMajor,
                       version.wServicePackMinor, &product);
  }
  return STATUS_SUCCESS;
}
