// IRPs as the I/O manager handles them: a stack of locations, one per
// device of the stack, passed down by IoCallDriver and unwound by
// IoCompleteRequest through the completion routines the drivers set.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/host/framework/wdm_layer.h"

namespace tvlx::host {

struct HostIrp {
  wdm::IRP irp{};  // first: the driver's IRP* is this object
  struct Completion {
    wdm::PIO_COMPLETION_ROUTINE routine = nullptr;
    void* context = nullptr;
    bool on_success = false;
    bool on_error = false;
    bool on_cancel = false;
  };
  std::vector<wdm::IO_STACK_LOCATION> stack;
  std::vector<Completion> completions;  // set by the driver one location up
  std::vector<uint8_t> pending;         // SL_PENDING_RETURNED per location
  int current = 0;                      // == stack.size(): not yet sent
  // A host IRP ends in `done`; an IRP a driver built signals its event.
  std::function<void(HostIrp&)> done;
  wdm::KEVENT* event = nullptr;
  wdm::IO_STATUS_BLOCK* user_status = nullptr;
  // Storage the IRP carries: the system buffer, a USB request block and its transfer buffer.
  std::vector<uint8_t> system_buffer;
  std::unique_ptr<wdm::URB> urb;
  std::vector<uint8_t> transfer;
};

// A new IRP for a stack of `depth` devices, with status STATUS_NOT_SUPPORTED.
HostIrp* irp_allocate(int depth);
HostIrp* find_irp(wdm::IRP* irp);
// The location the next driver called will see.
wdm::IO_STACK_LOCATION* irp_next_location(HostIrp* irp);

// The framework calls.
wdm::IO_STACK_LOCATION* io_current_location(wdm::IRP* irp);
wdm::IO_STACK_LOCATION* io_next_location(wdm::IRP* irp);
void io_skip_current_location(wdm::IRP* irp);
void io_copy_current_location_to_next(wdm::IRP* irp);
void io_set_completion_routine(wdm::IRP* irp, wdm::PIO_COMPLETION_ROUTINE routine, void* context, bool on_success,
                               bool on_error, bool on_cancel);
wdm::NtStatus io_call_driver(wdm::DEVICE_OBJECT* device, wdm::IRP* irp);
void io_complete_request(wdm::IRP* irp, uint8_t priority_boost);
void io_mark_pending(wdm::IRP* irp);
wdm::IRP* io_build_pnp_irp(wdm::DEVICE_OBJECT* target, uint8_t minor_function, wdm::KEVENT* done,
                           wdm::IO_STATUS_BLOCK* status);

// Sends a host IRP to the top of the device's stack and waits until it
// completes (drivers here complete or park; nothing the host waits for is
// parked). `setup` fills the IRP and its first location.
wdm::IO_STATUS_BLOCK send_irp_and_wait(wdm::DEVICE_OBJECT* device,
                                        const std::function<void(HostIrp&, wdm::IO_STACK_LOCATION&)>& setup);
// Sends a host IRP that ends in `done`, whenever the driver completes it.
void send_irp(wdm::DEVICE_OBJECT* device, HostIrp* irp);

}  // namespace tvlx::host
