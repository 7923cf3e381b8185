// Plug and Play and power of the bus device: start plugs in the three
// built-in children, bus relations report the present ones, removal
// destroys them.
#include <cstring>

#include "hid_bus.h"

namespace tvlx::hidbus {
namespace {

// Every present child follows whatever an upper driver already listed.
NtStatus query_bus_relations(BusExtension* bus, IRP* irp) {
  auto* previous = reinterpret_cast<DEVICE_RELATIONS*>(irp->IoStatus.Information);
  g_wdm->ExAcquireFastMutex(&bus->mutex);
  // With no child to add, the earlier list goes down unchanged; without such a list an empty one
  // is built below.
  if (previous != nullptr && bus->child_count == 0) {
    g_wdm->ExReleaseFastMutex(&bus->mutex);
    return pass_down(bus->lower, irp);
  }
  const uint32_t previous_count = previous != nullptr ? previous->Count : 0;
  // The mutex stays held from this count to the last entry. IRP_MN_EJECT can clear `present`
  // without it, but a listed child does not get the flag back, so the second walk finds at most as
  // many children as counted here.
  uint32_t present = 0;
  for (ListEntry* e = bus->children.next; e != &bus->children; e = e->next)
    if (load(child_of_link(e)->present)) ++present;
  // Two earlier entries and three present children get room for 2 + 3 + 1 = 6 pointers.
  const size_t bytes = offsetof(DEVICE_RELATIONS, Objects) + sizeof(DEVICE_OBJECT*) * (previous_count + present + 1);
  auto* relations = static_cast<DEVICE_RELATIONS*>(g_wdm->ExAllocatePoolWithTag(PagedPool, bytes, kPoolTag));
  if (relations == nullptr) {
    g_wdm->ExReleaseFastMutex(&bus->mutex);
    // Handing the old Information back keeps the earlier list attached to the failed request.
    return complete_irp(irp, STATUS_INSUFFICIENT_RESOURCES, irp->IoStatus.Information);
  }
  relations->Count = 0;
  // The references already held on these objects move over with the pointers.
  for (uint32_t i = 0; i < previous_count; ++i) relations->Objects[relations->Count++] = previous->Objects[i];
  // A child unplugged before the system ever saw it gets no removal request:
  // it is unlinked here and destroyed below, so its serial is free again.
  ListEntry unseen{&unseen, &unseen};
  for (ListEntry* e = bus->children.next; e != &bus->children;) {
    ListEntry* next = e->next;
    ChildExtension* child = child_of_link(e);
    if (load(child->present)) {
      relations->Objects[relations->Count++] = child->common.self;
      // The system drops one reference per listed object when it is done with the list.
      g_wdm->ObReferenceObject(child->common.self);
      store(child->reported, 1);
    } else if (!load(child->reported)) {
      e->prev->next = e->next;
      e->next->prev = e->prev;
      e->next = unseen.next;
      e->prev = &unseen;
      unseen.next->prev = e;
      unseen.next = e;
      --bus->child_count;
    } else {
      // The system knows this child, so a removal request will follow; the mark tells remove_child
      // to destroy the child then instead of keeping it.
      store(child->reported_missing, 1);
    }
    e = next;
  }
  g_wdm->ExReleaseFastMutex(&bus->mutex);
  // Done without the mutex, as destroy_child completes parked transfers, whose completion routines
  // may call back into the driver. Other threads can no longer reach these children through the
  // list.
  while (unseen.next != &unseen) {
    ListEntry* e = unseen.next;
    unseen.next = e->next;
    ChildExtension* child = child_of_link(e);
    child->link.next = child->link.prev = &child->link;
    child->parent = nullptr;
    destroy_child(child);
  }
  if (previous != nullptr) g_wdm->ExFreePool(previous);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = reinterpret_cast<uintptr_t>(relations);
  return pass_down(bus->lower, irp);
}

NtStatus start_bus(BusExtension* bus, IRP* irp) {
  const NtStatus lower = forward_and_wait(bus->lower, irp);
  // A bus whose interface cannot be enabled stays in its state.
  if (nt_success(lower) && nt_success(enable_interface(bus))) {
    POWER_STATE power{};
    power.DeviceState = PowerDeviceD0;
    g_wdm->PoSetPowerState(bus->common.self, DevicePowerState, power);
    store(bus->common.device_power, PowerDeviceD0);
    set_pnp_state(&bus->common, Started);
  }
  // A restart finds its children still there: they are kept, and the start
  // reports the lower drivers' status instead of the refused plug-in.
  g_wdm->ExAcquireFastMutex(&bus->mutex);
  // The mutex is released again before the plug-in, because plug_in_child takes it itself and a
  // fast mutex cannot be taken twice by one thread.
  const bool has_children = bus->child_count != 0;
  g_wdm->ExReleaseFastMutex(&bus->mutex);
  const NtStatus status = has_children ? lower : plug_in_builtin_children(bus);
  return complete_irp(irp, status);
}

void remove_bus(BusExtension* bus, IRP* irp) {
  if (load(bus->common.pnp_state) != SurpriseRemoved) disable_interface(bus);
  // The state turns Deleted before the counts fall, so new requests are refused while the wait
  // lets running ones finish.
  set_pnp_state(&bus->common, Deleted);
  io_decrement(bus);
  io_decrement(bus);
  g_wdm->KeWaitForSingleObject(&bus->remove_event);
  g_wdm->ExAcquireFastMutex(&bus->mutex);
  for (ListEntry* e = bus->children.next; e != &bus->children;) {
    ListEntry* next = e->next;
    ChildExtension* child = child_of_link(e);
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = e;
    --bus->child_count;
    // This child's own removal request is yet to come and will destroy it. Without a parent,
    // remove_child then leaves the list and the bus alone, which are gone by that time.
    if (load(child->common.pnp_state) == SurpriseRemoved) {
      child->parent = nullptr;
      store(child->reported_missing, 1);
    } else {
      destroy_child(child);
    }
    e = next;
  }
  g_wdm->ExReleaseFastMutex(&bus->mutex);
  irp->IoStatus.Status = STATUS_SUCCESS;
  // The request goes down while the bus is still attached; only then may it detach and delete its
  // device, which frees `bus`.
  DEVICE_OBJECT* lower = bus->lower;
  pass_down(lower, irp);
  g_wdm->IoDetachDevice(lower);
  g_wdm->IoDeleteDevice(bus->common.self);
}

}  // namespace

NtStatus enable_interface(BusExtension* bus) {
  // disable_interface clears the link, so after it the interface cannot be enabled again.
  if (bus->interface_link == nullptr) return STATUS_UNSUCCESSFUL;
  const NtStatus status = g_wdm->IoSetDeviceInterfaceState(bus->interface_link, true);
  if (nt_success(status)) g_wdm->IoWMIRegistrationControl(bus->common.self, WMIREG_ACTION_REGISTER);
  return status;
}

void disable_interface(BusExtension* bus) {
  if (bus->interface_link == nullptr) return;
  g_wdm->IoSetDeviceInterfaceState(bus->interface_link, false);
  g_wdm->ExFreePool(bus->interface_link);
  bus->interface_link = nullptr;
  g_wdm->IoWMIRegistrationControl(bus->common.self, WMIREG_ACTION_DEREGISTER);
}

NtStatus bus_pnp(DEVICE_OBJECT* device, IRP* irp) {
  BusExtension* bus = bus_of(device);
  IO_STACK_LOCATION* stack = g_wdm->IoGetCurrentIrpStackLocation(irp);
  io_increment(bus);
  NtStatus status = STATUS_SUCCESS;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = start_bus(bus, irp);
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      set_pnp_state(&bus->common, StopPending);
      // Plug and Play expects a driver that agrees to set success before it passes the request
      // down.
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = pass_down(bus->lower, irp);
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      // A cancel can come without the query having reached this driver, when one above refused it;
      // the state must then stay as it is.
      if (load(bus->common.pnp_state) == StopPending) restore_pnp_state(&bus->common);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = pass_down(bus->lower, irp);
      break;
    case IRP_MN_STOP_DEVICE:
      // This request's own count would keep the stop event from being signalled, so it is given up
      // for the wait and taken back for the io_decrement at the end.
      io_decrement(bus);
      g_wdm->KeWaitForSingleObject(&bus->stop_event);
      io_increment(bus);
      set_pnp_state(&bus->common, Stopped);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = pass_down(bus->lower, irp);
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
      set_pnp_state(&bus->common, RemovePending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = pass_down(bus->lower, irp);
      break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      if (load(bus->common.pnp_state) == RemovePending) restore_pnp_state(&bus->common);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = pass_down(bus->lower, irp);
      break;
    case IRP_MN_SURPRISE_REMOVAL: {
      set_pnp_state(&bus->common, SurpriseRemoved);
      disable_interface(bus);
      g_wdm->ExAcquireFastMutex(&bus->mutex);
      // The children are not destroyed here, as each still gets its own removal request. Cut off
      // from list and parent and marked missing, they are freed by remove_child without touching
      // the bus.
      for (ListEntry* e = bus->children.next; e != &bus->children;) {
        ListEntry* next = e->next;
        ChildExtension* child = child_of_link(e);
        e->next = e->prev = e;
        child->parent = nullptr;
        store(child->reported_missing, 1);
        e = next;
      }
      bus->children.next = bus->children.prev = &bus->children;
      bus->child_count = 0;
      g_wdm->ExReleaseFastMutex(&bus->mutex);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = pass_down(bus->lower, irp);
      break;
    }
    case IRP_MN_REMOVE_DEVICE:
      // The removal releases the request's count and the initial one itself.
      remove_bus(bus, irp);
      // Returns past the io_decrement below, because the bus no longer exists.
      return STATUS_SUCCESS;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      status = stack->Parameters.QueryDeviceRelations.Type == BusRelations ? query_bus_relations(bus, irp)
                                                                           : pass_down(bus->lower, irp);
      break;
    default:
      status = pass_down(bus->lower, irp);
      break;
  }
  io_decrement(bus);
  return status;
}

NtStatus bus_power(DEVICE_OBJECT* device, IRP* irp) {
  BusExtension* bus = bus_of(device);
  if (load(bus->common.pnp_state) == Deleted) {
    g_wdm->PoStartNextPowerIrp(irp);
    return complete_irp(irp, STATUS_NO_SUCH_DEVICE);
  }
  io_increment(bus);
  // Must run while the current stack location still belongs to this driver, hence before the skip.
  g_wdm->PoStartNextPowerIrp(irp);
  g_wdm->IoSkipCurrentIrpStackLocation(irp);
  const NtStatus status = g_wdm->PoCallDriver(bus->lower, irp);
  io_decrement(bus);
  return status;
}

}  // namespace tvlx::hidbus
