/*
 * Moves IRPs down a device stack and back up. An IRP starts with `current` equal to the stack
 * size; io_call_driver lowers it by one and runs that device's dispatch routine, and
 * io_complete_request walks it up again through the completion routines until one keeps the IRP or
 * the top is passed. A finished IRP ends in the host's callback or the builder's event and goes to
 * quarantine. IRP pointers from drivers are looked up in the live set first, and one mutex guards
 * both that set and the quarantine.
 */
#include "platform/host/wdm_irp.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "platform/host/host_services.h"
#include "platform/host/wdm_objects.h"

namespace tvlx::host {

using platform::NtStatus;
using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_NOT_SUPPORTED;

namespace {

std::mutex g_irps_lock;
std::set<const wdm::IRP*>& live_irps() {
  static auto* set = new std::set<const wdm::IRP*>;
  return *set;
}

// Finished IRPs stay allocated for a while, so a driver that touches or
// completes one again is reported by the verifier, not by a crash.
constexpr size_t kQuarantined = 256;
std::deque<std::unique_ptr<HostIrp>>& quarantine() {
  static auto* finished = new std::deque<std::unique_ptr<HostIrp>>;
  return *finished;
}

void irp_free(HostIrp* irp) {
  // Declared before the guard, so it is destroyed after the mutex is released and the evicted IRP
  // is freed outside the lock.
  std::unique_ptr<HostIrp> oldest;
  std::lock_guard lock(g_irps_lock);
  live_irps().erase(&irp->irp);
  quarantine().emplace_back(irp);
  if (quarantine().size() > kQuarantined) {
    oldest = std::move(quarantine().front());
    quarantine().pop_front();
  }
}

// The IRP left its last driver: the host's callback or the builder's event.
void irp_finished(HostIrp* irp) {
  if (irp->done) {
    // Moved out so the callback's captures die with this scope and do not linger in the
    // quarantined IRP.
    auto done = std::move(irp->done);
    done(*irp);
  } else if (irp->event != nullptr) {
    // The status must be written before the event is set: the waiter may read it as soon as it
    // wakes.
    if (irp->user_status != nullptr) *irp->user_status = irp->irp.IoStatus;
    event_set(irp->event);
  }
  irp_free(irp);
}

}  // namespace

HostIrp* irp_allocate(int depth) {
  if (depth < 1) depth = 1;
  auto* irp = new HostIrp;
  irp->stack.resize(depth);
  irp->completions.resize(depth);
  irp->pending.resize(depth);
  // One past the last index: with depth 3 the first driver called gets location 2 and the third
  // gets 0.
  irp->current = depth;
  irp->irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->irp.RequestorMode = wdm::KernelMode;
  irp->irp.HostReserved = irp;
  std::lock_guard lock(g_irps_lock);
  live_irps().insert(&irp->irp);
  return irp;
}

// Compares addresses without reading through `irp`, so a stale pointer gives null. The cast needs
// `irp` to stay the first member of HostIrp.
HostIrp* find_irp(wdm::IRP* irp) {
  std::lock_guard lock(g_irps_lock);
  return live_irps().count(irp) != 0 ? reinterpret_cast<HostIrp*>(irp) : nullptr;
}

wdm::IO_STACK_LOCATION* irp_next_location(HostIrp* irp) {
  return irp->current >= 1 ? &irp->stack[irp->current - 1] : nullptr;
}

wdm::IO_STACK_LOCATION* io_current_location(wdm::IRP* irp) {
  HostIrp* h = find_irp(irp);
  if (h == nullptr || h->current >= static_cast<int>(h->stack.size())) return nullptr;
  return &h->stack[h->current];
}

wdm::IO_STACK_LOCATION* io_next_location(wdm::IRP* irp) {
  HostIrp* h = find_irp(irp);
  return h == nullptr ? nullptr : irp_next_location(h);
}

// Cancels the decrement in io_call_driver: from location 1, the skip gives 2 and the call gives 1
// again. The lower driver reuses this location, along with the completion routine the driver above
// set for it.
void io_skip_current_location(wdm::IRP* irp) {
  if (HostIrp* h = find_irp(irp); h != nullptr && h->current < static_cast<int>(h->stack.size())) ++h->current;
}

void io_copy_current_location_to_next(wdm::IRP* irp) {
  HostIrp* h = find_irp(irp);
  if (h == nullptr || h->current < 1 || h->current >= static_cast<int>(h->stack.size())) return;
  h->stack[h->current - 1] = h->stack[h->current];
  h->stack[h->current - 1].Control = 0;
  // Clears what an earlier use left in the slot. A driver must set its completion routine after
  // this copy, or it is lost here.
  h->completions[h->current - 1] = {};
  h->pending[h->current - 1] = 0;
}

void io_set_completion_routine(wdm::IRP* irp, wdm::PIO_COMPLETION_ROUTINE routine, void* context, bool on_success,
                               bool on_error, bool on_cancel) {
  HostIrp* h = find_irp(irp);
  if (h == nullptr || h->current < 1) return;
  // Stored one location below the caller, because it runs when that lower location is unwound.
  h->completions[h->current - 1] = {routine, context, on_success, on_error, on_cancel};
}

void io_mark_pending(wdm::IRP* irp) {
  HostIrp* h = find_irp(irp);
  if (h != nullptr && h->current < static_cast<int>(h->stack.size())) h->pending[h->current] = 1;
}

wdm::NtStatus io_call_driver(wdm::DEVICE_OBJECT* device, wdm::IRP* irp) {
  HostIrp* h = find_irp(irp);
  if (h == nullptr) return STATUS_INVALID_PARAMETER;
  HostDevice* target = find_device(device);
  if (target == nullptr || h->current < 1) {
    host_trace(target == nullptr ? "IRP sent to an unknown device" : "IRP sent past the end of its stack");
    h->irp.IoStatus.Status = STATUS_INVALID_PARAMETER;
    h->irp.IoStatus.Information = 0;
    irp_finished(h);
    return STATUS_INVALID_PARAMETER;
  }
  --h->current;
  wdm::IO_STACK_LOCATION& location = h->stack[h->current];
  location.DeviceObject = device;
  auto dispatch = device->DriverObject != nullptr && location.MajorFunction <= wdm::IRP_MJ_MAXIMUM_FUNCTION
                      ? device->DriverObject->MajorFunction[location.MajorFunction]
                      : nullptr;
  // `current` is already lowered, so completing here on the driver's behalf still runs the
  // routines of the drivers above.
  if (target->deleted || dispatch == nullptr) {
    const NtStatus status = target->deleted ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_DEVICE_REQUEST;
    h->irp.IoStatus.Status = status;
    h->irp.IoStatus.Information = 0;
    io_complete_request(irp, 0);
    return status;
  }
  return dispatch(device, irp);
}

void io_complete_request(wdm::IRP* irp, uint8_t) {
  HostIrp* h = find_irp(irp);
  const int size = h != nullptr ? static_cast<int>(h->stack.size()) : 0;
  if (h == nullptr || h->current >= size) {
    host_trace("completion of an IRP that is not with a driver ignored");
    return;
  }
  for (int location = h->current; location < size; ++location) {
    h->irp.PendingReturned = h->pending[location] != 0;
    // Copied and cleared before the call, because the routine may send the IRP down again with a
    // new one, and a resumed completion must not run this one twice.
    const HostIrp::Completion completion = h->completions[location];
    h->completions[location] = {};
    // Hands the IRP to the driver above before its routine runs, so io_mark_pending inside the
    // routine marks that driver's own location. Completed at 0 of 3, the first routine sees 1.
    h->current = location + 1;
    const bool success = platform::nt_success(h->irp.IoStatus.Status);
    const bool invoke = completion.routine != nullptr &&
                        ((success && completion.on_success) || (!success && completion.on_error) ||
                         (h->irp.Cancel && completion.on_cancel));
    if (invoke) {
      wdm::DEVICE_OBJECT* upper = location + 1 < size ? h->stack[location + 1].DeviceObject : nullptr;
      // The driver keeps the IRP and may already have finished it, so it is not touched again
      // here. A later io_complete_request resumes at `current`.
      if (completion.routine(upper, irp, completion.context) == wdm::STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (h->irp.PendingReturned && location + 1 < size) {
      // With no routine to run, the pending mark is carried up here; a routine that does run has
      // to call io_mark_pending itself.
      h->pending[location + 1] = 1;
    }
  }
  irp_finished(h);
}

wdm::IRP* io_build_pnp_irp(wdm::DEVICE_OBJECT* target, uint8_t minor_function, wdm::KEVENT* done,
                           wdm::IO_STATUS_BLOCK* status) {
  HostDevice* device = find_device(target);
  if (device == nullptr || done == nullptr) return nullptr;
  HostIrp* irp = irp_allocate(stack_depth(device));
  irp->event = done;
  irp->user_status = status;
  wdm::IO_STACK_LOCATION* next = irp_next_location(irp);
  next->MajorFunction = wdm::IRP_MJ_PNP;
  next->MinorFunction = minor_function;
  return &irp->irp;
}

void send_irp(wdm::DEVICE_OBJECT* device, HostIrp* irp) { io_call_driver(device, &irp->irp); }

wdm::IO_STATUS_BLOCK send_irp_and_wait(wdm::DEVICE_OBJECT* device,
                                        const std::function<void(HostIrp&, wdm::IO_STACK_LOCATION&)>& setup) {
  HostDevice* target = find_device(device);
  if (target == nullptr) return {STATUS_NO_SUCH_DEVICE, 0};
  HostDevice* top = stack_top(target);
  struct Waiter {
    std::mutex lock;
    std::condition_variable signal;
    bool finished = false;
    wdm::IO_STATUS_BLOCK result{};
  };
  // Shared with the callback, since a completing thread may still be releasing the lock when this
  // function returns.
  auto waiter = std::make_shared<Waiter>();
  HostIrp* irp = irp_allocate(stack_depth(top));
  setup(*irp, *irp_next_location(irp));
  irp->done = [waiter](HostIrp& finished) {
    std::lock_guard lock(waiter->lock);
    waiter->result = finished.irp.IoStatus;
    waiter->finished = true;
    waiter->signal.notify_all();
  };
  io_call_driver(&top->object, &irp->irp);
  std::unique_lock lock(waiter->lock);
  // The flag also covers a driver that completed the IRP inside io_call_driver, before this wait
  // began.
  waiter->signal.wait(lock, [&] { return waiter->finished; });
  return waiter->result;
}

}  // namespace tvlx::host
