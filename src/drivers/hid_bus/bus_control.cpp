// The bus device's control codes: plugging children in and out, ejecting
// them, and handing input reports to their parked interrupt transfers.
#include <algorithm>
#include <cstring>

#include "hid_bus.h"

namespace tvlx::hidbus {
namespace {

// `size` bounds both the check and the copy, so it must not exceed sizeof(T). Longer inputs are
// accepted and their tail is ignored; on failure `out` is left untouched.
template <typename T>
bool read_input(IRP* irp, const IO_STACK_LOCATION* stack, T* out, size_t size = sizeof(T)) {
  // Short inputs are refused instead of read past their end.
  if (stack->Parameters.DeviceIoControl.InputBufferLength < size || irp->AssociatedIrp.SystemBuffer == nullptr)
    return false;
  std::memcpy(out, irp->AssociatedIrp.SystemBuffer, size);
  return true;
}

char16_t* pool_copy(const char16_t* text, uint32_t bytes) {
  auto* copy = static_cast<char16_t*>(g_wdm->ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag));
  if (copy != nullptr && bytes != 0) std::memcpy(copy, text, bytes);
  return copy;
}

// Copes with a child whose copies were only partly made, and clears each pointer so that a second
// call frees nothing twice.
void free_strings(ChildExtension* child) {
  for (char16_t** text : {&child->hardware_ids, &child->compatible_ids, &child->description}) {
    if (*text != nullptr) g_wdm->ExFreePool(*text);
    *text = nullptr;
  }
}

// A length from the record must stay inside its field and hold whole characters.
bool length_fits(uint32_t bytes, size_t field_bytes) { return bytes <= field_bytes && bytes % 2 == 0; }

// Only root may change which devices the bus has.
bool caller_may_change_devices(const IRP* irp) { return irp->RequestorMode == KernelMode || irp->RequestorUid == 0; }

// Runs `action` under the bus mutex on the child with the serial (the first
// match) or on every child for serial 0.
template <typename Action>
NtStatus for_matching_children(BusExtension* bus, uint32_t serial, Action action) {
  g_wdm->ExAcquireFastMutex(&bus->mutex);
  // An empty bus gives STATUS_NO_SUCH_DEVICE, a bus with children but no match
  // STATUS_INVALID_PARAMETER. With children 1 and 2, serial 3 gives the latter, while serial 0
  // reaches both and succeeds.
  NtStatus status = bus->child_count == 0 ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_PARAMETER;
  for (ListEntry* e = bus->children.next; e != &bus->children; e = e->next) {
    ChildExtension* child = child_of_link(e);
    if (serial != 0 && child->serial != serial) continue;
    action(child);
    status = STATUS_SUCCESS;
    if (serial != 0) break;
  }
  g_wdm->ExReleaseFastMutex(&bus->mutex);
  return status;
}

// Marks the child as gone but leaves it on the list: the next bus relations query leaves it out,
// and its removal request then destroys it. The invalidation that leads to this query comes after
// the mutex is released, since query_bus_relations takes the same mutex.
NtStatus unplug_child(BusExtension* bus, uint32_t serial) {
  const NtStatus status = for_matching_children(bus, serial, [](ChildExtension* child) {
    cancel_parked(child);
    store(child->present, 0);
  });
  if (nt_success(status)) g_wdm->IoInvalidateDeviceRelations(bus->physical, BusRelations);
  return status;
}

// Nothing changes here yet: the system follows the request up with IRP_MN_EJECT to the child, and
// child_pnp then clears `present`.
NtStatus eject_child(BusExtension* bus, uint32_t serial) {
  return for_matching_children(bus, serial,
                               [](ChildExtension* child) { g_wdm->IoRequestDeviceEject(child->common.self); });
}

// Copies the report into a parked transfer of the child the packet names.
NtStatus complete_pending_report(BusExtension* bus, const uint8_t* packet, size_t report_length) {
  // The packet must begin with the serial in its first four bytes and have the report at byte 4;
  // the callers cast their packet structs on that basis.
  uint32_t serial = 0;
  std::memcpy(&serial, packet, sizeof serial);
  NtStatus status = STATUS_UNSUCCESSFUL;
  g_wdm->ExAcquireFastMutex(&bus->mutex);
  for (ListEntry* e = bus->children.next; e != &bus->children; e = e->next) {
    ChildExtension* child = child_of_link(e);
    if (child->serial != serial) continue;
    KIRQL irql = 0;
    g_wdm->KeAcquireSpinLock(&child->lock, &irql);
    // Taking the transfer out of its slot under the spin lock makes this thread its sole owner, so
    // cancel_parked cannot complete it a second time. Slot 0 is served before slot 1.
    IRP* transfer = child->parked[0];
    if (transfer != nullptr) child->parked[0] = nullptr;
    else if ((transfer = child->parked[1]) != nullptr) child->parked[1] = nullptr;
    g_wdm->KeReleaseSpinLock(&child->lock, irql);
    // Reports are not queued: with no transfer parked this one is dropped and the caller gets
    // STATUS_UNSUCCESSFUL, as for an unknown serial.
    if (transfer == nullptr) break;
    auto* urb = static_cast<URB*>(g_wdm->IoGetCurrentIrpStackLocation(transfer)->Parameters.Others.Argument1);
    URB_BULK_OR_INTERRUPT_TRANSFER& request = urb->UrbBulkOrInterruptTransfer;
    request.Hdr.Status = USBD_STATUS_SUCCESS;
    // A transfer buffer shorter than the report takes only what fits.
    const size_t length = request.TransferBuffer == nullptr
                              ? 0
                              : std::min<size_t>(report_length, request.TransferBufferLength);
    // An 8-byte report copies 6 bytes into a 6-byte buffer and none into a null one; the transfer
    // completes with success in both cases.
    if (length != 0) std::memcpy(request.TransferBuffer, packet + 4, length);
    complete_irp(transfer, STATUS_SUCCESS);
    status = STATUS_SUCCESS;
    break;
  }
  g_wdm->ExReleaseFastMutex(&bus->mutex);
  return status;
}

// Returns a status without completing the request; dispatch_bus_control does that once for all
// paths.
NtStatus bus_control(BusExtension* bus, IRP* irp, const IO_STACK_LOCATION* stack) {
  const uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
  switch (code) {
    case HNVHIDBUS_IOCTL_PLUGIN_DEVICE:
    case HNVHIDBUS_IOCTL_UNPLUG_DEVICE:
    case HNVHIDBUS_IOCTL_EJECT_DEVICE:
      if (!caller_may_change_devices(irp)) return STATUS_ACCESS_DENIED;
      break;
    default:
      break;
  }
  switch (code) {
    case HNVHIDBUS_IOCTL_PLUGIN_DEVICE: {
      // Too large for the stack of a kernel thread; the pool holds it.
      auto* record = static_cast<HNVHIDBUS_PLUGIN_RECORD*>(
          g_wdm->ExAllocatePoolWithTag(PagedPool, sizeof(HNVHIDBUS_PLUGIN_RECORD), kPoolTag));
      if (record == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      NtStatus status = STATUS_INVALID_PARAMETER;
      // The pool memory is not cleared, so the record is used only after a full-size input has
      // overwritten it. Both outcomes reach the free below.
      if (read_input(irp, stack, record)) status = plug_in_child(bus, *record);
      g_wdm->ExFreePool(record);
      return status;
    }
    case HNVHIDBUS_IOCTL_UNPLUG_DEVICE:
    case HNVHIDBUS_IOCTL_EJECT_DEVICE: {
      uint32_t serial = 0;
      if (!read_input(irp, stack, &serial)) return STATUS_INVALID_PARAMETER;
      return code == HNVHIDBUS_IOCTL_UNPLUG_DEVICE ? unplug_child(bus, serial) : eject_child(bus, serial);
    }
    case HNVHIDBUS_IOCTL_STYLUS_DATA:
    case HNVHIDBUS_IOCTL_TOUCH_DATA: {
      HNVHIDBUS_REPORT_PACKET packet{};
      if (!read_input(irp, stack, &packet)) return STATUS_INVALID_PARAMETER;
      return complete_pending_report(bus, reinterpret_cast<const uint8_t*>(&packet), sizeof packet.report);
    }
    case HNVHIDBUS_IOCTL_KEYBOARD_DATA: {
      HNVHIDBUS_KEYBOARD_PACKET packet{};
      if (!read_input(irp, stack, &packet)) return STATUS_INVALID_PARAMETER;
      return complete_pending_report(bus, reinterpret_cast<const uint8_t*>(&packet), sizeof packet.report);
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

}  // namespace

NtStatus dispatch_bus_control(DEVICE_OBJECT* device, IRP* irp) {
  if (!common_of(device)->is_bus) return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
  BusExtension* bus = bus_of(device);
  // Counted before the state is read, while remove_bus stores Deleted before it drops its counts
  // and waits. A request thus either sees Deleted or holds up the removal until its io_decrement.
  io_increment(bus);
  const NtStatus status = load(bus->common.pnp_state) == Deleted
                              ? STATUS_NO_SUCH_DEVICE
                              : bus_control(bus, irp, g_wdm->IoGetCurrentIrpStackLocation(irp));
  complete_irp(irp, status);
  // Last use of `bus`: once the count is dropped, a waiting removal may delete the device.
  io_decrement(bus);
  return status;
}

// A child with the serial that is not surprise-removed; the caller holds the bus mutex.
bool serial_taken(BusExtension* bus, uint32_t serial) {
  // `present` is not looked at, so an unplugged child keeps its serial until it is unlinked:
  // plugging in serial 7 again before that is refused.
  for (ListEntry* e = bus->children.next; e != &bus->children; e = e->next) {
    const ChildExtension* child = child_of_link(e);
    if (child->serial == serial && load(child->common.pnp_state) != SurpriseRemoved) return true;
  }
  return false;
}

NtStatus plug_in_child(BusExtension* bus, const HNVHIDBUS_PLUGIN_RECORD& record) {
  // Checked before anything is created, because pool_copy uses these lengths to read from the
  // record's fields. An odd length such as 7 would split a UTF-16 unit and is refused; 0 passes.
  if (!length_fits(record.hardware_ids_length, sizeof record.hardware_ids) ||
      !length_fits(record.compatible_ids_length, sizeof record.compatible_ids) ||
      !length_fits(record.description_length, sizeof record.description))
    return STATUS_INVALID_PARAMETER;
  // The device is made first (that needs PASSIVE_LEVEL); the serial is then
  // checked and the child listed under one hold of the mutex, so two
  // requests racing with one serial cannot both list a child.
  DEVICE_OBJECT* device = nullptr;
  // The child's extension is allocated with the device object and goes away with it. The SDDL
  // string gives full access to the system account and the built-in administrators.
  NtStatus status = g_wdm->IoCreateDeviceSecure(
      bus->common.self->DriverObject, sizeof(ChildExtension), nullptr, FILE_DEVICE_BUS_EXTENDER,
      FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, false, u"D:P(A;;GA;;;SY)(A;;GA;;;BA)",
      &GUID_HNVHIDBUS_CHILD_CLASS, &device);
  if (!nt_success(status)) return status;
  ChildExtension* child = child_of(device);
  child->serial = record.serial_number;
  child->type = record.device_type;
  child->hardware_ids = pool_copy(record.hardware_ids, record.hardware_ids_length);
  child->hardware_ids_length = record.hardware_ids_length;
  child->compatible_ids = pool_copy(record.compatible_ids, record.compatible_ids_length);
  child->compatible_ids_length = record.compatible_ids_length;
  child->description = pool_copy(record.description, record.description_length);
  child->description_length = record.description_length;
  // A child missing one string is given up entirely, so listed children have all three and the
  // identity queries need no null checks.
  if (child->hardware_ids == nullptr || child->compatible_ids == nullptr || child->description == nullptr) {
    free_strings(child);
    g_wdm->IoDeleteDevice(device);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  child->common.self = device;
  child->common.is_bus = 0;
  child->common.debug_level = g_debug_level;
  child->common.device_power = PowerDeviceD3;
  child->common.system_power = PowerSystemWorking;
  child->parent = bus->common.self;
  child->present = 1;
  device->Flags |= DO_POWER_PAGABLE;
  g_wdm->KeInitializeSpinLock(&child->lock);

  g_wdm->ExAcquireFastMutex(&bus->mutex);
  const bool taken = serial_taken(bus, record.serial_number);
  if (!taken) {
    // Appended at the tail, so bus relations list the children in plug-in order. The fields above
    // must be set by now, as other threads can find the child once it is linked and the mutex
    // released.
    child->link.prev = bus->children.prev;
    child->link.next = &bus->children;
    bus->children.prev->next = &child->link;
    bus->children.prev = &child->link;
    ++bus->child_count;
  }
  g_wdm->ExReleaseFastMutex(&bus->mutex);
  if (taken) {
    free_strings(child);
    g_wdm->IoDeleteDevice(device);
    return STATUS_INVALID_PARAMETER;
  }
  // While this flag is set, other components cannot open or attach to the device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  g_wdm->IoInvalidateDeviceRelations(bus->physical, BusRelations);
  return STATUS_SUCCESS;
}

// Fills a record and goes through plug_in_child as a plug-in request does, so the same length and
// serial checks apply. A child that fails does not stop the following ones.
NtStatus plug_in_builtin_children(BusExtension* bus) {
  struct Builtin {
    uint32_t serial;
    const char16_t* hardware_id;
    const char16_t* description;
  };
  static constexpr Builtin kBuiltins[] = {
      {HNVHIDBUSLIB_INPUT_TYPE_KEYBOARD, u"USB\\VID_1D02&PID_1712", u"HNVHIDKEYBOARD"},
      {HNVHIDBUSLIB_INPUT_TYPE_TOUCH, u"USB\\VID_1D02&PID_1714", u"HNVHIDTVLNATOUCH"},
      {HNVHIDBUSLIB_INPUT_TYPE_STYLUS, u"USB\\VID_1D02&PID_1715", u"HNVHIDTVLNASTYLUS"},
  };
  // Three strings, each with its own null, closed by the literal's terminator: 33 + 25 + 13 + 1 =
  // 72 characters, 144 bytes.
  static constexpr char16_t kCompatibleIds[] =
      u"USB\\CLASS_03&SUBCLASS_00&PROT_00\0USB\\CLASS_03&SUBCLASS_00\0USB\\CLASS_03\0";
  static_assert(sizeof kCompatibleIds == 144);

  auto* record = static_cast<HNVHIDBUS_PLUGIN_RECORD*>(
      g_wdm->ExAllocatePoolWithTag(PagedPool, sizeof(HNVHIDBUS_PLUGIN_RECORD), kPoolTag));
  if (record == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NtStatus status = STATUS_SUCCESS;
  for (const Builtin& builtin : kBuiltins) {
    // Clearing supplies the null characters that copy_string counts but does not write, and
    // removes the previous child's text.
    std::memset(record, 0, sizeof *record);
    record->serial_number = builtin.serial;
    record->device_type = builtin.serial;
    const auto copy_string = [](char16_t* field, const char16_t* text) {
      uint32_t n = 0;
      for (; text[n] != 0; ++n) field[n] = text[n];
      return (n + 2) * 2;  // the text and two terminators
    };
    // A hardware id of 21 characters gives (21 + 2) * 2 = 46 bytes.
    record->hardware_ids_length = copy_string(record->hardware_ids, builtin.hardware_id);
    record->description_length = copy_string(record->description, builtin.description);
    std::memcpy(record->compatible_ids, kCompatibleIds, sizeof kCompatibleIds);
    record->compatible_ids_length = sizeof kCompatibleIds;
    status = plug_in_child(bus, *record);
  }
  g_wdm->ExFreePool(record);
  return status;  // the pen's, as the start reports it
}

// Empties both slots under the lock but completes the transfers after releasing it: completion can
// run the requester's routine, which may submit a new transfer and need this lock. A second call
// finds the slots empty and does nothing.
void cancel_parked(ChildExtension* child) {
  IRP* transfers[2];
  KIRQL irql = 0;
  g_wdm->KeAcquireSpinLock(&child->lock, &irql);
  transfers[0] = child->parked[0];
  transfers[1] = child->parked[1];
  child->parked[0] = child->parked[1] = nullptr;
  g_wdm->KeReleaseSpinLock(&child->lock, irql);
  for (IRP* transfer : transfers)
    if (transfer != nullptr) complete_irp(transfer, STATUS_CANCELLED);
}

// The caller must have unlinked the child already. The device goes last, because the extension
// with the strings and slots is part of it.
void destroy_child(ChildExtension* child) {
  free_strings(child);
  cancel_parked(child);
  g_wdm->IoDeleteDevice(child->common.self);
}

}  // namespace tvlx::hidbus
