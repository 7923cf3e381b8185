// What each child answers to Plug and Play and power: its identity, its
// capabilities (derived from the bus's own), the standard bus interface and
// its life cycle.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hid_bus.h"

namespace tvlx::hidbus {
namespace {

// {496B8280-6F25-11D0-BEAF-08002BE2092F}
constexpr Guid GUID_BUS_INTERFACE_STANDARD{0x496B8280, 0x6F25, 0x11D0, {0xBE, 0xAF, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// {C8EBDFB0-B510-11D0-80E5-00A0C92542E3}: the PCI bus type.
constexpr Guid GUID_BUS_TYPE_PCI{0xC8EBDFB0, 0xB510, 0x11D0, {0x80, 0xE5, 0x00, 0xA0, 0xC9, 0x25, 0x42, 0xE3}};
constexpr uint32_t kLegacyBusType = 5;
constexpr uint32_t kBusNumber = 0x10100101;

// The requester frees the answer, so each query needs a fresh copy and must not be given the
// child's own strings.
char16_t* pool_text(const char16_t* text, uint32_t bytes) {
  auto* copy = static_cast<char16_t*>(g_wdm->ExAllocatePoolWithTag(PagedPool, bytes, kPoolTag));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// Takes an allocation result unchecked, which spares the callers a failure path of their own; on
// success the system owns `text`.
NtStatus answer_text(IRP* irp, char16_t* text) {
  if (text == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Information = reinterpret_cast<uintptr_t>(text);
  return STATUS_SUCCESS;
}

// The serial in decimal, at least two digits ("%02u": 01, 02, 110), as the
// instance id and the description's suffix; every digit is kept, so serials
// 11 and 110 stay apart.
constexpr size_t kSerialChars = 11;  // ten digits of a u32 and the terminator
// Returns the count without the terminator, which the loop copies as well. The largest serial,
// 4294967295, has 10 digits and fills the 11 places of `out` exactly.
size_t serial_digits(uint32_t serial, char16_t out[kSerialChars]) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%02u", serial);
  for (int i = 0; i <= n; ++i) out[i] = static_cast<char16_t>(digits[i]);
  return static_cast<size_t>(n);
}

NtStatus query_id(ChildExtension* child, IRP* irp, BUS_QUERY_ID_TYPE type) {
  switch (type) {
    case BusQueryDeviceID:
    case BusQueryHardwareIDs:
      // Both queries get the whole stored text: a device id is read up to the first null, a
      // hardware id list up to the empty string that ends it.
      return answer_text(irp, pool_text(child->hardware_ids, child->hardware_ids_length));
    case BusQueryCompatibleIDs:
      return answer_text(irp, pool_text(child->compatible_ids, child->compatible_ids_length));
    case BusQueryInstanceID: {
      char16_t digits[kSerialChars];
      const size_t n = serial_digits(child->serial, digits);
      // Serial 1 becomes 01 and takes (2 + 1) * 2 = 6 bytes.
      return answer_text(irp, pool_text(digits, (n + 1) * sizeof(char16_t)));
    }
    default:
      // Leaving the status as it came tells the system that the query was not handled.
      return irp->IoStatus.Status;
  }
}

// A text already in Information is left alone. HNVHIDKEYBOARD with serial 7 gives HNVHIDKEYBOARD07
// in (14 + 2 + 1) * 2 = 34 bytes.
NtStatus query_device_text(ChildExtension* child, IRP* irp, DEVICE_TEXT_TYPE type) {
  if (type != DeviceTextDescription || irp->IoStatus.Information != 0) return irp->IoStatus.Status;
  // The description is stored with its terminators; the serial follows its text.
  size_t length = 0;
  while (length < child->description_length / 2 && child->description[length] != 0) ++length;
  char16_t digits[kSerialChars];
  const size_t n = serial_digits(child->serial, digits);
  const size_t bytes = (length + n + 1) * sizeof(char16_t);
  auto* text = static_cast<char16_t*>(g_wdm->ExAllocatePoolWithTag(PagedPool, bytes, kPoolTag));
  if (text == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(text, child->description, length * sizeof(char16_t));
  std::memcpy(text + length, digits, (n + 1) * sizeof(char16_t));
  return answer_text(irp, text);
}

// Asks the drivers below the bus for their capabilities with a request of its own, waits for the
// answer, then adjusts the power mapping and adds the child's fixed traits.
NtStatus query_capabilities(ChildExtension* child, IO_STACK_LOCATION* stack) {
  DEVICE_CAPABILITIES* caps = stack->Parameters.DeviceCapabilities.Capabilities;
  if (caps == nullptr || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES)) return STATUS_UNSUCCESSFUL;
  // The parent is cleared when the bus goes away before the child.
  if (child->parent == nullptr) return STATUS_NO_SUCH_DEVICE;
  BusExtension* bus = bus_of(child->parent);

  DEVICE_CAPABILITIES parent{};
  parent.Size = sizeof parent;
  parent.Version = 1;
  parent.Address = UINT32_MAX;
  parent.UINumber = UINT32_MAX;
  KEVENT done{};
  IO_STATUS_BLOCK result{};
  g_wdm->KeInitializeEvent(&done, NotificationEvent, false);
  IRP* query = g_wdm->IoBuildPnpIrp(bus->lower, IRP_MN_QUERY_CAPABILITIES, &done, &result);
  if (query == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  g_wdm->IoGetNextIrpStackLocation(query)->Parameters.DeviceCapabilities.Capabilities = &parent;
  // The I/O manager signals the event when the query ends, at once or later.
  g_wdm->IoCallDriver(bus->lower, query);
  // `parent`, `done` and `result` live on this stack, so the function must not return before the
  // request has ended. The outcome is read from `result`, not from the call.
  g_wdm->KeWaitForSingleObject(&done);
  if (!nt_success(result.Status)) return result.Status;

  std::memcpy(caps->DeviceState, parent.DeviceState, sizeof caps->DeviceState);
  caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
  // Sleep states in which the parent stays at D0 are kept; otherwise the first maps to D1, the
  // second and third to D3. If the parent reports D2 for the first, the child reports D1, the
  // state it also names as its wake state.
  if (caps->DeviceState[PowerSystemSleeping1] != PowerDeviceD0) caps->DeviceState[PowerSystemSleeping1] = PowerDeviceD1;
  if (caps->DeviceState[PowerSystemSleeping2] != PowerDeviceD0) caps->DeviceState[PowerSystemSleeping2] = PowerDeviceD3;
  if (caps->DeviceState[PowerSystemSleeping3] != PowerDeviceD0) caps->DeviceState[PowerSystemSleeping3] = PowerDeviceD3;
  caps->SystemWake = parent.SystemWake;
  caps->DeviceWake = PowerDeviceD1;
  caps->DeviceD1 = 1;
  caps->DeviceD2 = 0;
  caps->WakeFromD0 = 0;
  caps->WakeFromD1 = 1;
  caps->WakeFromD2 = 0;
  caps->WakeFromD3 = 0;
  // These match the unplug and eject requests that the bus accepts while running.
  caps->EjectSupported = 1;
  caps->Removable = 1;
  caps->SurpriseRemovalOK = 1;
  // With 0 the instance id needs to be unique only under this bus; the system adds a prefix for
  // the parent.
  caps->UniqueID = 0;
  caps->SilentInstall = 0;
  caps->HardwareDisabled = 0;
  caps->Address = child->serial;
  caps->UINumber = child->serial;
  return STATUS_SUCCESS;
}

// --- the standard bus interface ------------------------------------------------

void debug_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_line(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_wdm->DbgPrint(line);
}

bool translate_bus_address(void* context, int64_t address, uint32_t length, uint32_t* space, int64_t* translated) {
  debug_line("InterfaceBusTranslateBusAddress(%p 0x%llx 0x%x %p %p) called\n", context,
             static_cast<unsigned long long>(address), length, static_cast<void*>(space),
             static_cast<void*>(translated));
  return true;
}

void* get_dma_adapter(void* context, void* description, uint32_t* map_registers) {
  debug_line("InterfaceBusGetDmaAdapter(%p %p %p) called\n", context, description, static_cast<void*>(map_registers));
  return g_wdm->HalGetAdapter(description, map_registers);
}

uint32_t set_bus_data(void* context, uint32_t type, void* buffer, uint32_t offset, uint32_t length) {
  debug_line("InterfaceBusSetBusData(%p 0x%x %p 0x%x 0x%x) called\n", context, type, buffer, offset, length);
  // Only type 0 is passed to the HAL; for other types a count of 0 says that nothing was
  // transferred.
  if (type != 0) {
    debug_line("Unknown DataType %u\n", type);
    return 0;
  }
  return g_wdm->HalSetBusData(0, 0, 0, buffer, length);
}

uint32_t get_bus_data(void* context, uint32_t type, void* buffer, uint32_t offset, uint32_t length) {
  debug_line("InterfaceBusGetBusData(%p 0x%x %p 0x%x 0x%x) called\n", context, type, buffer, offset, length);
  if (type != 0) {
    debug_line("Unknown DataType %u\n", type);
    return 0;
  }
  return g_wdm->HalGetBusData(0, 0, 0, buffer, length);
}

NtStatus query_interface(IRP* irp, IO_STACK_LOCATION* stack) {
  const auto& query = stack->Parameters.QueryInterface;
  // A request for another interface goes back with the status it came with.
  if (query.InterfaceType == nullptr || !(*query.InterfaceType == GUID_BUS_INTERFACE_STANDARD))
    return irp->IoStatus.Status;
  if (query.Size < sizeof(BUS_INTERFACE_STANDARD)) return STATUS_BUFFER_TOO_SMALL;
  // Versions from 1 up are all answered with version 1.
  if (query.Version == 0) return STATUS_NOT_SUPPORTED;
  auto* bus_interface = reinterpret_cast<BUS_INTERFACE_STANDARD*>(query.Interface);
  if (bus_interface == nullptr) return STATUS_INVALID_PARAMETER;
  bus_interface->Header.Size = sizeof(BUS_INTERFACE_STANDARD);
  bus_interface->Header.Version = 1;
  // The callbacks use the context for debug lines only, so null is enough.
  bus_interface->Header.Context = nullptr;
  bus_interface->Header.InterfaceReference = nullptr;
  bus_interface->Header.InterfaceDereference = nullptr;
  bus_interface->TranslateBusAddress = translate_bus_address;
  bus_interface->GetDmaAdapter = get_dma_adapter;
  bus_interface->SetBusData = set_bus_data;
  bus_interface->GetBusData = get_bus_data;
  return STATUS_SUCCESS;
}

// --- removal ---------------------------------------------------------------------

NtStatus remove_child(ChildExtension* child) {
  if (load(child->reported_missing)) {
    set_pnp_state(&child->common, Deleted);
    // A child whose bus went first has no parent and is already off the list.
    if (DEVICE_OBJECT* parent = child->parent) {
      BusExtension* bus = bus_of(parent);
      // Unlinked under the mutex and destroyed after it, so code that walks the list cannot meet a
      // child being freed.
      g_wdm->ExAcquireFastMutex(&bus->mutex);
      child->link.prev->next = child->link.next;
      child->link.next->prev = child->link.prev;
      child->link.next = child->link.prev = &child->link;
      --bus->child_count;
      g_wdm->ExReleaseFastMutex(&bus->mutex);
    }
    destroy_child(child);
    return STATUS_SUCCESS;
  }
  if (load(child->present)) set_pnp_state(&child->common, NotStarted);
  return STATUS_SUCCESS;
}

}  // namespace

NtStatus child_pnp(DEVICE_OBJECT* device, IRP* irp) {
  ChildExtension* child = child_of(device);
  IO_STACK_LOCATION* stack = g_wdm->IoGetCurrentIrpStackLocation(irp);
  // Codes not handled below go back with the status they came with.
  NtStatus status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      POWER_STATE power{};
      power.DeviceState = PowerDeviceD0;
      g_wdm->PoSetPowerState(device, DevicePowerState, power);
      store(child->common.device_power, PowerDeviceD0);
      set_pnp_state(&child->common, Started);
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
      set_pnp_state(&child->common, StopPending);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      // As on the bus, a cancel without a preceding query leaves the state alone.
      if (load(child->common.pnp_state) == StopPending) restore_pnp_state(&child->common);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_STOP_DEVICE:
      set_pnp_state(&child->common, Stopped);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
      set_pnp_state(&child->common, RemovePending);
      // Parked transfers would otherwise stay open while the device is being taken away; their
      // owner gets STATUS_CANCELLED.
      cancel_parked(child);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      if (load(child->common.pnp_state) == RemovePending) restore_pnp_state(&child->common);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      // This state also frees the serial: serial_taken skips the child although it is still
      // listed.
      set_pnp_state(&child->common, SurpriseRemoved);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE:
      // The child and its device may be gone afterwards, so only the request is used.
      status = remove_child(child);
      return complete_irp(irp, status);
    case IRP_MN_EJECT:
      // The child stays in memory; the next bus relations query leaves it out and, if it was
      // reported before, marks it so that its removal destroys it.
      store(child->present, 0);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_ID:
      status = query_id(child, irp, stack->Parameters.QueryId.IdType);
      break;
    case IRP_MN_QUERY_DEVICE_TEXT:
      status = query_device_text(child, irp, stack->Parameters.QueryDeviceText.DeviceTextType);
      break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        auto* relations = static_cast<DEVICE_RELATIONS*>(
            g_wdm->ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kPoolTag));
        if (relations == nullptr) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        // The structure has room for one object, so its plain size is enough. The system drops the
        // reference taken here.
        relations->Count = 1;
        relations->Objects[0] = device;
        g_wdm->ObReferenceObject(device);
        irp->IoStatus.Information = reinterpret_cast<uintptr_t>(relations);
        status = STATUS_SUCCESS;
      } else if (stack->Parameters.QueryDeviceRelations.Type == RemovalRelations) {
        status = STATUS_SUCCESS;
      }
      break;
    case IRP_MN_QUERY_CAPABILITIES:
      status = query_capabilities(child, stack);
      break;
    case IRP_MN_QUERY_BUS_INFORMATION: {
      auto* info = static_cast<PNP_BUS_INFORMATION*>(
          g_wdm->ExAllocatePoolWithTag(PagedPool, sizeof(PNP_BUS_INFORMATION), kPoolTag));
      if (info == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      // Each child claims to sit on a PCI bus, with the fixed legacy type and number above. The
      // system frees the structure.
      info->BusTypeGuid = GUID_BUS_TYPE_PCI;
      info->LegacyBusType = kLegacyBusType;
      info->BusNumber = kBusNumber;
      irp->IoStatus.Information = reinterpret_cast<uintptr_t>(info);
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_INTERFACE:
      status = query_interface(irp, stack);
      break;
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
      // Refuses to carry paging, hibernation or crash dump files.
      status = STATUS_UNSUCCESSFUL;
      break;
    default:
      break;
  }
  // A child is the bottom of its device stack, so requests end here instead of being passed down.
  irp->IoStatus.Status = status;
  g_wdm->IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NtStatus child_power(DEVICE_OBJECT* device, IRP* irp) {
  ChildExtension* child = child_of(device);
  IO_STACK_LOCATION* stack = g_wdm->IoGetCurrentIrpStackLocation(irp);
  NtStatus status = irp->IoStatus.Status;
  if (load(child->common.pnp_state) == Deleted) {
    g_wdm->PoStartNextPowerIrp(irp);
    return complete_irp(irp, STATUS_NO_SUCH_DEVICE);
  }
  if (stack->MinorFunction == IRP_MN_SET_POWER) {
    if (stack->Parameters.Power.Type == SystemPowerState) {
      // A system state is only recorded, while a device state is also announced through
      // PoSetPowerState.
      store(child->common.system_power, stack->Parameters.Power.State.SystemState);
      status = STATUS_SUCCESS;
    } else if (stack->Parameters.Power.Type == DevicePowerState) {
      g_wdm->PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
      store(child->common.device_power, stack->Parameters.Power.State.DeviceState);
      status = STATUS_SUCCESS;
    }
    // Uses the recorded system state, so the check follows both kinds of set request.
    // PowerSystemWorking leaves parked transfers alone; the states from the first sleep level to
    // shutdown cancel them.
    const uint32_t system = load(child->common.system_power);
    if (system >= PowerSystemSleeping1 && system <= PowerSystemShutdown) cancel_parked(child);
  } else if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
    // The child agrees to every proposed power state.
    status = STATUS_SUCCESS;
  }
  // Has to come before the completion, after which the request is no longer the driver's.
  g_wdm->PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  g_wdm->IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace tvlx::hidbus
