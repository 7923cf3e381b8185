// The children as USB devices for the HID class driver's USB miniport:
// select configuration, descriptors, the touch screen's feature report, and
// interrupt-in transfers parked until the bus delivers a report.
#include <algorithm>
#include <cstring>

#include "hid_bus.h"

namespace tvlx::hidbus {
namespace {

// Bit 7 marks the IN direction and the low bits give endpoint number 1.
constexpr uint8_t kEndpointIn = 0x81;

NtStatus select_configuration(const UsbIdentity& identity, URB* urb) {
  auto& select = urb->UrbSelectConfiguration;
  // The length must cover the whole structure, which ends in one pipe entry, and the pipe count
  // must claim that entry. Both are checked before Pipes[0] is written.
  if (select.Hdr.Length < sizeof(URB_SELECT_CONFIGURATION) || select.Interface.NumberOfPipes < 1)
    return STATUS_INVALID_PARAMETER;
  select.Interface.Class = 3;
  select.Interface.Protocol = 0;
  USBD_PIPE_INFORMATION& pipe = select.Interface.Pipes[0];
  pipe.MaximumPacketSize = identity.pipe_max_packet;
  pipe.Interval = identity.pipe_interval;
  pipe.EndpointAddress = kEndpointIn;
  pipe.PipeType = UsbdPipeTypeInterrupt;
  return STATUS_SUCCESS;
}

// Writes at most the request's buffer length; a shorter buffer gets the start.
void write_descriptor(URB_CONTROL_DESCRIPTOR_REQUEST& request, const uint8_t* bytes, size_t length) {
  const size_t n = request.TransferBuffer == nullptr ? 0 : std::min<size_t>(length, request.TransferBufferLength);
  if (n != 0) std::memcpy(request.TransferBuffer, bytes, n);
}

NtStatus get_descriptor(const UsbIdentity& identity, URB* urb) {
  auto& request = urb->UrbControlDescriptorRequest;
  switch (request.DescriptorType) {
    case USB_DEVICE_DESCRIPTOR_TYPE: {
      // Unlike the other descriptors, this one is never shortened: a request for 8 bytes is
      // refused, and only exactly 18 is answered.
      if (request.TransferBufferLength != kDeviceDescriptorLength) return STATUS_INSUFFICIENT_RESOURCES;
      uint8_t bytes[kDeviceDescriptorLength];
      build_device_descriptor(identity, bytes);
      write_descriptor(request, bytes, sizeof bytes);
      return STATUS_SUCCESS;
    }
    case USB_CONFIGURATION_DESCRIPTOR_TYPE: {
      uint8_t bytes[kConfigurationSetLength];
      build_configuration_set(identity, bytes);
      // Nine bytes is the configuration descriptor alone, which a host reads first to learn the
      // full length. For other sizes the copy limit decides: a request for 20 gets the first 20
      // bytes, a request for 64 gets all 34.
      write_descriptor(request, bytes, request.TransferBufferLength == 9 ? 9 : sizeof bytes);
      return STATUS_SUCCESS;
    }
    case HID_REPORT_DESCRIPTOR_TYPE:
      write_descriptor(request, identity.report_descriptor, identity.report_descriptor_length);
      // Tells the caller how much of its buffer is meaningful: a 200-byte request for a 120-byte
      // descriptor ends with 120, while a 50-byte request stays at 50.
      request.TransferBufferLength = std::min<uint32_t>(request.TransferBufferLength, identity.report_descriptor_length);
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NtStatus class_request(const ChildExtension* child, URB* urb) {
  auto& request = urb->UrbControlVendorClassRequest;
  if (child->type == HNVHIDBUSLIB_INPUT_TYPE_TOUCH && request.TransferBufferLength == 2 &&
      request.TransferBuffer != nullptr) {
    auto* bytes = static_cast<uint8_t*>(request.TransferBuffer);
    bytes[0] = 0x01;  // feature report 1
    bytes[1] = 0x02;  // contact count maximum
  }
  // A request that doesn't match the touch case also succeeds, with its buffer left untouched.
  return STATUS_SUCCESS;
}

// Parks the transfer until a report arrives; a third one completes empty.
NtStatus park_transfer(ChildExtension* child, IRP* irp, URB* urb) {
  KIRQL irql = 0;
  g_wdm->KeAcquireSpinLock(&child->lock, &irql);
  // Checked under the lock that destruction takes to cancel, so nothing
  // parks on a child after its transfers were cancelled.
  if (load(child->common.pnp_state) != Started || load(child->common.system_power) != PowerSystemWorking) {
    // Every path drops the lock before completing. Completion can run the submitter's routine,
    // which may send the next transfer straight back here, and a spin lock can't be taken twice by
    // the same thread.
    g_wdm->KeReleaseSpinLock(&child->lock, irql);
    return complete_irp(irp, STATUS_NOT_SUPPORTED);
  }
  // Takes the first free slot: 0 if it is empty, otherwise 1, and null when both are taken.
  // Choosing and filling happen under one lock hold, so two transfers can't claim the same slot.
  IRP** slot = child->parked[0] == nullptr ? &child->parked[0] : child->parked[1] == nullptr ? &child->parked[1] : nullptr;
  if (slot == nullptr) {
    g_wdm->KeReleaseSpinLock(&child->lock, irql);
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return complete_irp(irp, STATUS_SUCCESS);
  }
  // Marked pending before the lock is released, because from then on another thread can find the
  // IRP in its slot and complete it. Nothing after the release may touch the IRP, and the return
  // value must be STATUS_PENDING to match the mark.
  g_wdm->IoMarkIrpPending(irp);
  *slot = irp;
  g_wdm->KeReleaseSpinLock(&child->lock, irql);
  return STATUS_PENDING;
}

}  // namespace

NtStatus dispatch_internal_control(DEVICE_OBJECT* device, IRP* irp) {
  // Must come before child_of, which casts without checking and would read a bus extension as a
  // child's.
  if (common_of(device)->is_bus) return complete_irp(irp, STATUS_NOT_SUPPORTED);
  ChildExtension* child = child_of(device);
  IO_STACK_LOCATION* stack = g_wdm->IoGetCurrentIrpStackLocation(irp);
  auto* urb = static_cast<URB*>(stack->Parameters.Others.Argument1);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB || urb == nullptr)
    return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
  const UsbIdentity* identity = usb_identity(child->type);
  NtStatus status = STATUS_INVALID_DEVICE_REQUEST;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      status = identity != nullptr ? select_configuration(*identity, urb) : STATUS_NOT_SUPPORTED;
      break;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      // Returns directly because the transfer is by now parked or already completed; falling
      // through to the end would complete it a second time.
      return park_transfer(child, irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
      status = identity != nullptr ? get_descriptor(*identity, urb) : STATUS_NOT_SUPPORTED;
      break;
    case URB_FUNCTION_CLASS_INTERFACE:
      status = class_request(child, urb);
      break;
    default:
      break;
  }
  // The URB is updated before completion, since afterwards it belongs to the submitter again. On
  // failure its status field is left alone and only the IRP carries the error.
  if (nt_success(status)) urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  return complete_irp(irp, status);
}

}  // namespace tvlx::hidbus
