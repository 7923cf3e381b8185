/*
 * Enumerates a USB HID child and then keeps reading its input reports, logging what it answers.
 * start() works synchronously: each descriptor supplies a length that a later step needs, and the
 * input length it finally computes sizes the interrupt transfers, so arm() does nothing before
 * that. Afterwards transfer_done() re-sends each transfer that brought data, until reading stops,
 * the player is retired or a transfer comes back failed or empty. lock_ guards the flags, the
 * armed count and both record lists, and is released before an IRP is sent.
 */
#include "platform/host/hid_class_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/host_services.h"
#include "platform/host/wdm_irp.h"

namespace tvlx::host {

namespace {

// The child supplies the lengths that these two limits are checked against, before a buffer of
// that length is allocated.
constexpr uint32_t kMaxConfigurationBytes = 1024;
constexpr uint32_t kMaxReportDescriptorBytes = 4096;

}  // namespace

std::string hex_text(const uint8_t* bytes, size_t length) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// Walks the short items, summing size times count per input item and keeping the largest sum
// between report ids. Eight 1-bit fields plus six 8-bit fields give 56 bits, so 7 bytes, or 8 with
// a report id.
uint32_t hid_input_report_bytes(const uint8_t* descriptor, size_t length) {
  struct Globals {
    uint32_t report_size = 0;
    uint32_t report_count = 0;
  };
  std::vector<Globals> pushed;
  Globals globals;
  uint64_t bits = 0;  // wide enough for any size times count
  bool report_ids = false;
  uint64_t largest = 0;
  for (size_t i = 0; i < length;) {
    const uint8_t prefix = descriptor[i];
    if (prefix == 0xFE) return 0;  // long items are not used by HID devices here
    // The two low prefix bits code the data size as 0, 1, 2 or 4 bytes, so 3 means 4.
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + size > length) return 0;
    uint32_t value = 0;
    for (size_t k = 0; k < size; ++k) value |= static_cast<uint32_t>(descriptor[i + 1 + k]) << (8 * k);
    // Masking off the size bits lets one case match an item with whatever data size: 0x75 and 0x76
    // both land on 0x74.
    switch (prefix & 0xFC) {
      case 0x74: globals.report_size = value; break;
      case 0x94: globals.report_count = value; break;
      case 0x84:  // report id: a new report starts
        report_ids = true;
        largest = std::max(largest, bits);
        bits = 0;
        break;
      case 0xA4: pushed.push_back(globals); break;
      case 0xB4:
        if (pushed.empty()) return 0;
        globals = pushed.back();
        pushed.pop_back();
        break;
      case 0x80: bits += uint64_t{globals.report_size} * globals.report_count; break;  // input
      default: break;
    }
    // Capping the running sum also keeps the next addition from wrapping: the largest 32-bit by
    // 32-bit product still leaves room for 2^20 in 64 bits.
    if (bits > (1u << 20)) return 0;
    i += 1 + size;
  }
  // No further report id closes the last report, so its sum is compared here.
  largest = std::max(largest, bits);
  if (largest == 0) return 0;
  return static_cast<uint32_t>((largest + 7) / 8 + (report_ids ? 1 : 0));
}

HidClassPlayer::HidClassPlayer(wdm::DEVICE_OBJECT* child, std::string instance_id)
    : child_(child), instance_id_(std::move(instance_id)) {}

namespace {

// Stores just the URB's address, so the URB must outlive the request: the waiting callers keep it
// on their stack, send_transfer() in the IRP.
void submit_urb(wdm::IO_STACK_LOCATION& location, wdm::URB* urb) {
  location.MajorFunction = wdm::IRP_MJ_INTERNAL_DEVICE_CONTROL;
  location.Parameters.Others.Argument1 = urb;
  location.Parameters.DeviceIoControl.IoControlCode = wdm::IOCTL_INTERNAL_USB_SUBMIT_URB;
}

const char* descriptor_kind(uint8_t type) {
  switch (type) {
    case wdm::USB_DEVICE_DESCRIPTOR_TYPE: return "descriptor-01";
    case wdm::USB_CONFIGURATION_DESCRIPTOR_TYPE: return "descriptor-02";
    default: return "descriptor-22";
  }
}

}  // namespace

// Blocks until the child answers. A short answer still counts as success, so callers that need a
// full length check the size; on failure *out is left untouched.
bool HidClassPlayer::descriptor_request(uint16_t function, uint8_t type, uint32_t length,
                                        std::vector<uint8_t>* out) {
  std::vector<uint8_t> buffer(length);
  wdm::URB urb{};
  auto& request = urb.UrbControlDescriptorRequest;
  request.Hdr.Length = sizeof request;
  request.Hdr.Function = function;
  request.TransferBufferLength = length;
  request.TransferBuffer = buffer.data();
  request.DescriptorType = type;
  const auto result =
      send_irp_and_wait(child_, [&](HostIrp&, wdm::IO_STACK_LOCATION& location) { submit_urb(location, &urb); });
  if (!platform::nt_success(result.Status)) return false;
  // The length is read back from the URB after completion; the minimum keeps a larger value from
  // growing the buffer with bytes that were never received.
  buffer.resize(std::min<uint32_t>(length, request.TransferBufferLength));
  record({descriptor_kind(type), length, buffer});
  *out = std::move(buffer);
  return true;
}

bool HidClassPlayer::select_configuration(const std::vector<uint8_t>& configuration) {
  wdm::URB urb{};
  auto& select = urb.UrbSelectConfiguration;
  select.Hdr.Length = sizeof select;
  select.Hdr.Function = wdm::URB_FUNCTION_SELECT_CONFIGURATION;
  select.ConfigurationDescriptor = configuration.data();
  select.Interface.Length = sizeof select.Interface;
  select.Interface.NumberOfPipes = 1;
  const auto result =
      send_irp_and_wait(child_, [&](HostIrp&, wdm::IO_STACK_LOCATION& location) { submit_urb(location, &urb); });
  if (!platform::nt_success(result.Status)) return false;
  const auto& pipe = select.Interface.Pipes[0];
  // Kept even if the check below fails; start() then returns before setting input_length_, which
  // leaves arm() idle.
  pipe_ = pipe.PipeHandle;
  // What the device chose: max packet (little-endian), endpoint, interval,
  // pipe type, interface class and protocol.
  const uint8_t chosen[] = {static_cast<uint8_t>(pipe.MaximumPacketSize & 0xFF),
                            static_cast<uint8_t>(pipe.MaximumPacketSize >> 8),
                            pipe.EndpointAddress,
                            pipe.Interval,
                            static_cast<uint8_t>(pipe.PipeType),
                            select.Interface.Class,
                            select.Interface.Protocol};
  record({"pipe", 0, {std::begin(chosen), std::end(chosen)}});
  // Accepts interface class 3 (HID) with an interrupt pipe whose endpoint address has the
  // direction bit 0x80 set, meaning device to host.
  return select.Interface.Class == 3 && pipe.PipeType == wdm::UsbdPipeTypeInterrupt && (pipe.EndpointAddress & 0x80);
}

void HidClassPlayer::read_feature_report() {
  // GET_REPORT of feature report 1, as the input stack reads a touch screen's contact count maximum.
  std::vector<uint8_t> buffer(2);
  wdm::URB urb{};
  auto& request = urb.UrbControlVendorClassRequest;
  request.Hdr.Length = sizeof request;
  request.Hdr.Function = wdm::URB_FUNCTION_CLASS_INTERFACE;
  request.TransferBufferLength = static_cast<uint32_t>(buffer.size());
  request.TransferBuffer = buffer.data();
  request.RequestTypeReservedBits = 0xA1;
  request.Request = 0x01;
  // The high byte is the report type (3, feature) and the low byte the report id (1).
  request.Value = 0x0301;
  const auto result =
      send_irp_and_wait(child_, [&](HostIrp&, wdm::IO_STACK_LOCATION& location) { submit_urb(location, &urb); });
  // A failure is simply not recorded; start() succeeds regardless.
  if (platform::nt_success(result.Status)) record({"feature", 2, buffer});
}

bool HidClassPlayer::start() {
  std::vector<uint8_t> device;
  if (!descriptor_request(wdm::URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, wdm::USB_DEVICE_DESCRIPTOR_TYPE, 18, &device) ||
      device.size() != 18)
    return false;
  std::vector<uint8_t> header;
  if (!descriptor_request(wdm::URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, wdm::USB_CONFIGURATION_DESCRIPTOR_TYPE, 9,
                          &header) ||
      header.size() < 9)
    return false;
  // Bytes 2 and 3 hold the total length of the whole configuration, low byte first: 0x22 0x00
  // means 34. The 9-byte read exists to learn it before the full read.
  const uint32_t total = header[2] | (header[3] << 8);
  if (total < 9 || total > kMaxConfigurationBytes) return false;
  std::vector<uint8_t> configuration;
  if (!descriptor_request(wdm::URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, wdm::USB_CONFIGURATION_DESCRIPTOR_TYPE, total,
                          &configuration) ||
      configuration.size() < total)
    return false;
  // The HID descriptor names the report descriptor's length.
  uint32_t report_length = 0;
  // Steps from descriptor to descriptor by the length in byte 0; a zero length would never
  // advance, so it ends the walk. If several HID descriptors (type 0x21) match, the last one's
  // length is used.
  for (size_t i = 0; i + 1 < configuration.size() && configuration[i] != 0; i += configuration[i])
    if (configuration[i + 1] == 0x21 && configuration[i] >= 9 && i + 8 < configuration.size())
      report_length = configuration[i + 7] | (configuration[i + 8] << 8);
  if (report_length == 0 || report_length > kMaxReportDescriptorBytes) return false;
  if (!select_configuration(configuration)) return false;
  if (!descriptor_request(wdm::URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, wdm::HID_REPORT_DESCRIPTOR_TYPE,
                          report_length, &report_descriptor_))
    return false;
  input_length_ = hid_input_report_bytes(report_descriptor_.data(), report_descriptor_.size());
  if (input_length_ == 0) return false;
  // A device with a feature report (0xB1 main items) gets it read once.
  for (size_t i = 0; i < report_descriptor_.size();) {
    // This walk needs no bounds check on item data, because a nonzero input_length_ means the same
    // bytes were already parsed to their end.
    const uint8_t prefix = report_descriptor_[i];
    if ((prefix & 0xFC) == 0xB0) {
      read_feature_report();
      break;
    }
    i += 1 + ((prefix & 3) == 3 ? 4 : (prefix & 3));
  }
  return true;
}

// Takes lock_, so it must not be called with it held. Input reports drop the oldest beyond
// kKeptReports; other kinds are not trimmed.
void HidClassPlayer::record(Record entry) {
  std::lock_guard lock(lock_);
  if (entry.kind == "input") {
    inputs_.push_back(std::move(entry));
    if (inputs_.size() > kKeptReports) inputs_.pop_front();
  } else {
    enumeration_.push_back(std::move(entry));
  }
}

void HidClassPlayer::note(const std::string& kind, std::vector<uint8_t> bytes) {
  const auto requested = static_cast<uint32_t>(bytes.size());
  record({kind, requested, std::move(bytes)});
}

// Reserves the free slots under the lock before sending, so two concurrent callers cannot fill the
// same slot. With one transfer out, missing is 1.
void HidClassPlayer::arm() {
  size_t missing = 0;
  {
    std::lock_guard lock(lock_);
    if (retired_ || !reading_ || input_length_ == 0) return;
    missing = kArmed - std::min(armed_, kArmed);
    armed_ += missing;
  }
  // Sent without the lock, since a transfer completing during the send would enter
  // transfer_done(), which locks it again.
  for (size_t i = 0; i < missing; ++i) send_transfer();
}

void HidClassPlayer::set_reading(bool reading) {
  {
    std::lock_guard lock(lock_);
    reading_ = reading;
  }
  if (reading) arm();
}

// Transfers already out are not cancelled here; the flag stops them from being re-sent and changes
// how their cancellation is recorded.
void HidClassPlayer::retire() {
  std::lock_guard lock(lock_);
  retired_ = true;
}

// The caller must already have counted this transfer in armed_. The IRP owns both the buffer and
// the URB, so they last as long as the transfer does.
void HidClassPlayer::send_transfer() {
  HostIrp* irp = irp_allocate(1);
  irp->transfer.resize(input_length_);
  irp->urb = std::make_unique<wdm::URB>();
  auto& transfer = irp->urb->UrbBulkOrInterruptTransfer;
  transfer.Hdr.Length = sizeof transfer;
  transfer.Hdr.Function = wdm::URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  transfer.PipeHandle = pipe_;
  transfer.TransferFlags = 0x3;  // in, short transfers fine
  transfer.TransferBufferLength = input_length_;
  transfer.TransferBuffer = irp->transfer.data();
  submit_urb(*irp_next_location(irp), irp->urb.get());
  // The player stays alive while one of its transfers is out.
  irp->done = [self = shared_from_this()](HostIrp& finished) { self->transfer_done(finished); };
  send_irp(child_, irp);
}

void HidClassPlayer::transfer_done(HostIrp& irp) {
  const auto& transfer = irp.urb->UrbBulkOrInterruptTransfer;
  const bool delivered = platform::nt_success(irp.irp.IoStatus.Status) && transfer.TransferBufferLength != 0;
  bool again = false;
  {
    // Records are pushed directly below because record() would lock the same mutex again.
    std::lock_guard lock(lock_);
    --armed_;
    // A cancelled transfer is noted with whether the device was still in
    // use (the bus cancelled it: sleep, unplug) or already being removed.
    if (irp.irp.IoStatus.Status == platform::STATUS_CANCELLED)
      enumeration_.push_back({retired_ ? "cancelled-at-removal" : "cancelled", input_length_, {}});
    if (delivered) {
      // A short report keeps just the bytes received: 3 delivered into an 8-byte buffer are stored
      // as 3, with 8 as the requested length.
      const uint32_t length = std::min<uint32_t>(transfer.TransferBufferLength, irp.transfer.size());
      inputs_.push_back({"input", input_length_, {irp.transfer.begin(), irp.transfer.begin() + length}});
      if (inputs_.size() > kKeptReports) inputs_.pop_front();
    }
    // A failed or empty transfer is not re-sent: the device is going away or both slots were full.
    again = delivered && reading_ && !retired_;
    // Giving up the slot and taking it back under one lock hides the gap from arm(), which could
    // otherwise send an extra transfer.
    if (again) ++armed_;
  }
  if (again) send_transfer();
}

// Enumeration records come before input reports, so the order between the two lists is not
// chronological. After retirement the suffix marks earlier records too.
std::string HidClassPlayer::records_text() const {
  std::lock_guard lock(lock_);
  std::string text;
  const std::string instance = retired_ ? instance_id_ + " (removed)" : instance_id_;
  const auto line = [&](const Record& r) {
    text += instance + "\t" + r.kind + "\t" + std::to_string(r.requested) + "\t" +
            hex_text(r.bytes.data(), r.bytes.size()) + "\n";
  };
  for (const auto& r : enumeration_) line(r);
  for (const auto& r : inputs_) line(r);
  return text;
}

// Looks at the first two items alone, a one-byte usage page (0x05) and a one-byte usage (0x09): 05
// 0D 09 04 is a touch screen. Another layout, or an empty descriptor before start(), gets the
// generic text.
std::string HidClassPlayer::collection_description() const {
  const auto& d = report_descriptor_;
  if (d.size() >= 4 && d[0] == 0x05 && d[2] == 0x09) {
    if (d[1] == 0x01 && d[3] == 0x06) return "HID Keyboard Device";
    if (d[1] == 0x0D && d[3] == 0x04) return "HID-compliant touch screen";
    if (d[1] == 0x0D && d[3] == 0x02) return "HID-compliant pen";
  }
  return "HID-compliant device";
}

}  // namespace tvlx::host
