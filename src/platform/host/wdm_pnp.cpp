// The Plug and Play half of the host's WDM side: the bus's children into
// the device tree, the HID class driver above each child, and the handles
// of the bus's device interface.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "platform/host/hid_report_size.h"
#include "platform/host/io_request.h"
#include "platform/host/wdm_internal.h"

namespace tvlx::host {
namespace wdm_detail {


// --- the Plug and Play manager's side --------------------------------------------

std::string hex_of(const uint8_t* bytes, size_t length) {
  // Two upper-case digits per byte, with no separator: the bytes 01 AB give "01AB". The third char
  // of `two` holds the terminator.
  std::string hex;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    hex += two;
  }
  return hex;
}

// A string (or, for `multi`, a multi-string) the driver returned in pool
// memory: its strings; the pool is freed.
std::vector<std::string> take_strings(uintptr_t information, bool multi) {
  std::vector<std::string> strings;
  auto* text = reinterpret_cast<char16_t*>(information);
  if (text == nullptr) return strings;
  size_t i = 0;
  // An empty string ends a multi-string. For A, 0, B, 0, 0 the first pass leaves `i` at 2, the
  // second at 4, where the zero stops the loop with two strings. The character and string limits
  // bound the scan if the driver left out a terminator.
  while (i < kMaxIdChars && text[i] != u'\0' && strings.size() < 64) {
    std::u16string one;
    while (i < kMaxIdChars && text[i] != u'\0') one.push_back(text[i++]);
    ++i;
    strings.push_back(text::utf16_to_utf8_lossy(one));
    if (!multi) break;
  }
  std::free(text);
  return strings;
}

// Returns no strings if the driver fails the query, and `information` is then not read. Hardware
// and compatible IDs come as multi-strings, the other types as a single string.
std::vector<std::string> query_id(DEVICE_OBJECT* pdo, BUS_QUERY_ID_TYPE type) {
  HostIrp* h = new_irp(IRP_MJ_PNP, IRP_MN_QUERY_ID);
  h->stack[0].Parameters.QueryId.IdType = type;
  uintptr_t information = 0;
  if (!nt_success(send_and_wait(pdo, h, &information))) return {};
  return take_strings(information, type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs);
}

std::string query_description(DEVICE_OBJECT* pdo) {
  HostIrp* h = new_irp(IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_TEXT);
  h->stack[0].Parameters.QueryDeviceText.DeviceTextType = DeviceTextDescription;
  uintptr_t information = 0;
  if (!nt_success(send_and_wait(pdo, h, &information))) return {};
  const auto strings = take_strings(information, false);
  return strings.empty() ? std::string() : strings[0];
}

// One USB request block to a child, as the HID class driver's miniport sends it.
NtStatus submit_urb(DEVICE_OBJECT* pdo, HostIrp* h, std::function<void(HostIrp*)> inspect = {}) {
  h->stack[0].MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  // The request block lives inside the IRP, so its address holds for as long as the IRP does.
  h->stack[0].Parameters.Others.Argument1 = &h->urb;
  h->stack[0].Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  return send_and_wait(pdo, h, nullptr, std::move(inspect));
}

// Asks for up to `length` bytes and returns what the child delivered. An empty result means a
// failed request or no data; callers test the size and do not see the status.
std::vector<uint8_t> get_descriptor(DEVICE_OBJECT* pdo, uint16_t function, uint8_t type, uint32_t length) {
  HostIrp* h = new_irp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
  h->buffer.assign(length, 0);
  auto& request = h->urb.UrbControlDescriptorRequest;
  request.Hdr = {sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), function, 0, nullptr, 0};
  request.TransferBufferLength = length;
  request.TransferBuffer = h->buffer.data();
  request.DescriptorType = type;
  std::vector<uint8_t> answer;
  const NtStatus status = submit_urb(pdo, h, [&answer](HostIrp* done) {
    // The child writes the length it transferred back into the request block. It is capped at the
    // buffer size, so a larger value cannot make the copy run past the end.
    const size_t n = std::min<size_t>(done->urb.UrbControlDescriptorRequest.TransferBufferLength, done->buffer.size());
    answer.assign(done->buffer.begin(), done->buffer.begin() + static_cast<long>(n));
  });
  // The callback may have copied bytes from a request that then counts as failed; they are
  // dropped.
  if (!nt_success(status)) answer.clear();
  return answer;
}

// Steps through the descriptors by their length byte and returns the little-endian value in bytes
// 7 and 8 of the first one of type 0x21. Bytes 34 01 give 0x0134, which is 308. Returns 0 if there
// is none.
size_t hid_report_descriptor_length(const std::vector<uint8_t>& configuration) {
  for (size_t i = 0; i + 1 < configuration.size();) {
    const uint8_t length = configuration[i];
    // A length of 0 would keep the loop in place for good, and one past the end would read outside
    // the data, so both end the search.
    if (length < 2 || i + length > configuration.size()) break;
    if (configuration[i + 1] == 0x21 && length >= 9) return configuration[i + 7] | (configuration[i + 8] << 8);
    i += length;
  }
  return 0;
}

void arm_transfer(WdmState* state, const std::shared_ptr<ChildInfo>& child);

// Takes children_lock itself; the transfer callback calls it before entering its own locked
// section. Once the limit is reached, the oldest reports are dropped.
void record_report(WdmState* state, const ChildInfo& child, const uint8_t* bytes, size_t length) {
  std::lock_guard lock(state->children_lock);
  state->reports.push_back("report\t" + child.node_id + "\t" + hex_of(bytes, length));
  while (state->reports.size() > kMaxReportsKept) state->reports.pop_front();
}

// An interrupt-in transfer left with the child until a report completes it.
void arm_transfer(WdmState* state, const std::shared_ptr<ChildInfo>& child) {
  {
    std::lock_guard lock(state->children_lock);
    // Checked under the same lock that remove_child takes to set `gone`, so no transfer is counted
    // as armed after that point.
    if (child->gone || state->stopping) return;
    ++child->armed;
  }
  HostIrp* h = new_irp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
  // TransferBuffer points into this vector, so it must not be resized once the transfer is set up.
  h->buffer.assign(kTransferBytes, 0);
  auto& transfer = h->urb.UrbBulkOrInterruptTransfer;
  transfer.Hdr = {sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 0, nullptr, 0};
  transfer.PipeHandle = child->pipe;
  transfer.TransferFlags = 1;  // in, short transfers fine
  transfer.TransferBufferLength = static_cast<uint32_t>(h->buffer.size());
  transfer.TransferBuffer = h->buffer.data();
  h->stack[0].Parameters.Others.Argument1 = &h->urb;
  h->stack[0].Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  // Holding the shared_ptr keeps the ChildInfo alive while the transfer waits with the driver,
  // even after remove_child has dropped it from the list.
  h->finished = [state, child](HostIrp* finished) {
    const bool delivered = nt_success(finished->irp.IoStatus.Status);
    if (delivered) {
      const auto& t = finished->urb.UrbBulkOrInterruptTransfer;
      // A known report length takes precedence over the transfer's own length. Either way it is
      // capped at the buffer size before the bytes are recorded.
      size_t length = child->report_length != 0 ? child->report_length : t.TransferBufferLength;
      length = std::min(length, finished->buffer.size());
      record_report(state, *child, finished->buffer.data(), length);
    }
    bool again = false;
    {
      std::lock_guard lock(state->children_lock);
      --child->armed;
      // A failed transfer is not armed again, so one that the driver fails while the child is
      // being removed does not start a new round.
      again = delivered && !child->gone && !state->stopping;
    }
    delete finished;
    // Re-armed from the host's own thread, never inside the driver's completion.
    if (again) state->post([state, child] { arm_transfer(state, child); });
  };
  io_call_driver(child->pdo, &h->irp);
}

// The HID class driver on a started child: descriptors, configuration, the
// feature report, then two transfers kept armed.
bool start_hid(WdmState* state, const std::shared_ptr<ChildInfo>& child) {
  DEVICE_OBJECT* pdo = child->pdo;
  child->device_descriptor = get_descriptor(pdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_DEVICE_DESCRIPTOR_TYPE, 18);
  // All 18 bytes are required, because hid_hardware_id later reads bytes 8 to 11 without a check.
  if (child->device_descriptor.size() != 18) return false;
  const auto header =
      get_descriptor(pdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 9);
  if (header.size() < 9) return false;
  // The nine-byte header holds the full length in bytes 2 and 3, low byte first: 22 00 gives 34.
  // The second request then asks for that many bytes, at most 255.
  const uint32_t total = std::min<uint32_t>(header[2] | (header[3] << 8), 255);
  child->configuration =
      get_descriptor(pdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, total);
  const size_t report_length = hid_report_descriptor_length(child->configuration);
  // Rejects a configuration without a report descriptor, or one that announces more than 4096
  // bytes, before a buffer of that size is requested.
  if (report_length == 0 || report_length > 4096) return false;

  HostIrp* select = new_irp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
  // A copy that belongs to the IRP, as the driver is given a pointer to it and may write through
  // it.
  select->buffer = child->configuration;
  auto& configuration = select->urb.UrbSelectConfiguration;
  configuration.Hdr = {sizeof(URB_SELECT_CONFIGURATION), URB_FUNCTION_SELECT_CONFIGURATION, 0, nullptr, 0};
  configuration.ConfigurationDescriptor = select->buffer.data();
  configuration.Interface.Length = sizeof(USBD_INTERFACE_INFORMATION);
  configuration.Interface.NumberOfPipes = 1;
  // The pipe handle comes back in the request block.
  void* pipe = nullptr;
  const NtStatus selected = submit_urb(pdo, select, [&pipe](HostIrp* done) {
    pipe = done->urb.UrbSelectConfiguration.Interface.Pipes[0].PipeHandle;
  });
  if (!nt_success(selected)) return false;
  // If the child returns no handle, the pdo pointer is used, so the transfers carry a non-null
  // pipe handle.
  child->pipe = pipe != nullptr ? pipe : pdo;

  child->report_descriptor = get_descriptor(pdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, HID_REPORT_DESCRIPTOR_TYPE,
                                            static_cast<uint32_t>(report_length));
  if (child->report_descriptor.empty()) return false;
  child->report_length = hid_input_report_length(child->report_descriptor);

  // GET_REPORT of feature report 1 (the touch screen's contact count maximum).
  HostIrp* feature = new_irp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
  feature->buffer.assign(2, 0);
  auto& request = feature->urb.UrbControlVendorClassRequest;
  request.Hdr = {sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), URB_FUNCTION_CLASS_INTERFACE, 0, nullptr, 0};
  request.TransferFlags = 1;
  request.TransferBufferLength = 2;
  request.TransferBuffer = feature->buffer.data();
  request.Request = 0x01;
  // The high byte 3 selects a feature report and the low byte 1 is its report ID.
  request.Value = 0x0301;
  // The status is not looked at: a child that fails this request still gets its transfers.
  submit_urb(pdo, feature);

  // With two armed, one is still with the child while the other's completion waits for the posted
  // re-arm.
  arm_transfer(state, child);
  arm_transfer(state, child);
  return true;
}

// The descriptor stores both IDs low byte first, so the bytes are printed in swapped order: 34 12
// 78 56 from offset 8 gives HID\VID_1234&PID_5678. Needs at least 12 bytes.
std::string hid_hardware_id(const std::vector<uint8_t>& device_descriptor) {
  char id[40];
  std::snprintf(id, sizeof id, "HID\\VID_%02X%02X&PID_%02X%02X", device_descriptor[9], device_descriptor[8],
                device_descriptor[11], device_descriptor[10]);
  return id;
}

// Queries the IDs, adds the child's node, starts the device and then puts a HID node beneath it. A
// failure ends the work at that step and leaves what was done before in place.
void add_child(WdmState* state, DEVICE_OBJECT* pdo) {
  auto child = std::make_shared<ChildInfo>();
  child->pdo = pdo;
  const auto device_id = query_id(pdo, BusQueryDeviceID);
  const auto instance = query_id(pdo, BusQueryInstanceID);
  // Both parts are needed to form the instance ID. Such a child is not put in the list, so the
  // next enumeration asks it again.
  if (device_id.empty() || instance.empty()) return;
  platform::DeviceNode node;
  node.instance_id = device_id[0] + "\\" + instance[0];
  node.parent_id = state->instance_id;
  node.hardware_ids = query_id(pdo, BusQueryHardwareIDs);
  node.compatible_ids = query_id(pdo, BusQueryCompatibleIDs);
  node.description = query_description(pdo);
  node.setup_class = "USB";
  child->node_id = node.instance_id;
  if (!state->services.tree.add(node)) return;
  {
    std::lock_guard lock(state->children_lock);
    // Listed before the start, so a child that fails to start counts as known and is not added
    // again at each enumeration.
    state->children.push_back(child);
  }
  if (!nt_success(send_and_wait(pdo, new_irp(IRP_MJ_PNP, IRP_MN_START_DEVICE)))) {
    state->services.tree.set_problem(node.instance_id, platform::CM_PROB_FAILED_START);
    return;
  }
  state->services.tree.set_started(node.instance_id, "HidUsb");
  if (!start_hid(state, child)) return;
  platform::DeviceNode hid;
  hid.hardware_ids = {hid_hardware_id(child->device_descriptor)};
  hid.instance_id = hid.hardware_ids[0] + "\\" + instance[0];
  hid.parent_id = node.instance_id;
  hid.description = "HID-compliant device";
  hid.setup_class = "HIDClass";
  if (state->services.tree.add(hid)) {
    state->services.tree.set_started(hid.instance_id, "");
    child->hid_node_id = hid.instance_id;
  }
}

// `child` must not refer to an element of state->children itself, because the erase at the end
// compares against it while moving elements. enumerate_bus passes one from its own copy.
void remove_child(WdmState* state, const std::shared_ptr<ChildInfo>& child, bool reported_missing) {
  {
    std::lock_guard lock(state->children_lock);
    // Set before the removal IRPs go out, so transfers they complete are not armed again. The lock
    // is released first, because the transfer callback takes it too.
    child->gone = true;
  }
  if (reported_missing) send_and_wait(child->pdo, new_irp(IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL));
  send_and_wait(child->pdo, new_irp(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE));
  state->services.tree.remove(child->node_id);
  std::lock_guard lock(state->children_lock);
  std::erase(state->children, child);
}

// Asks the bus for its children and brings the tree up to date.
void enumerate_bus(WdmState* state) {
  // Does nothing while the host is stopping or before there is a root device.
  if (state->stopping || state->root_pdo == nullptr) return;
  HostIrp* h = new_irp(IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS);
  h->stack[0].Parameters.QueryDeviceRelations.Type = BusRelations;
  uintptr_t information = 0;
  // A failed query returns here and leaves the tree unchanged. Success with a null pointer means
  // no children, and all known ones are then removed.
  if (!nt_success(send_and_wait(top_of_stack(state->root_pdo), h, &information))) return;
  std::vector<DEVICE_OBJECT*> reported;
  if (auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(information)) {
    for (uint32_t i = 0; i < relations->Count && i < 256; ++i) {
      // Keeps only devices that belong to this host state and were not made by the host, so a
      // foreign pointer in the driver's list is not treated as a child.
      WdmDevice* d = device_of(relations->Objects[i]);
      if (d != nullptr && d->state == state && !d->host_owned) reported.push_back(relations->Objects[i]);
    }
    std::free(relations);
  }
  std::vector<std::shared_ptr<ChildInfo>> known;
  {
    std::lock_guard lock(state->children_lock);
    // Works on a copy, since remove_child takes the lock itself and erases from the original list.
    known = state->children;
  }
  for (const auto& child : known)
    if (std::find(reported.begin(), reported.end(), child->pdo) == reported.end()) remove_child(state, child, true);
  for (DEVICE_OBJECT* pdo : reported) {
    const bool is_known = std::any_of(known.begin(), known.end(), [&](const auto& c) { return c->pdo == pdo; });
    if (!is_known) add_child(state, pdo);
  }
}

// The eject status is ignored; the new enumeration decides whether the child is gone, by whether
// the bus still reports it.
void eject_child(WdmState* state, DEVICE_OBJECT* pdo) {
  send_and_wait(pdo, new_irp(IRP_MJ_PNP, IRP_MN_EJECT));
  enumerate_bus(state);
}

// --- the bus interface's handles ------------------------------------------------------

NtStatus send_file_irp(DEVICE_OBJECT* device, uint8_t major, unsigned uid) {
  HostIrp* h = new_irp(major, 0);
  h->irp.RequestorMode = UserMode;
  h->irp.RequestorUid = uid;
  return send_and_wait(top_of_stack(device), h);
}


NtStatus InterfaceTarget::on_create(Connection& connection) {
  if (state_->stopping) return STATUS_NO_SUCH_DEVICE;
  return send_file_irp(device_, IRP_MJ_CREATE, connection.peer_uid());
}

void InterfaceTarget::on_close(Connection& connection) {
  // A close has no result to report, so the status is dropped.
  if (!state_->stopping) send_file_irp(device_, IRP_MJ_CLOSE, connection.peer_uid());
}

void InterfaceTarget::on_io_control(const std::shared_ptr<IoRequest>& io) {
  if (state_->stopping) {
    io->complete(STATUS_NO_SUCH_DEVICE, 0);
    return;
  }
  HostIrp* h = new_irp(IRP_MJ_DEVICE_CONTROL, 0);
  const size_t in = io->input().size();
  const size_t out = io->output().size();
  // One buffer serves both directions and is sized for the larger: 8 bytes in and 32 out give 32,
  // with the input in front and zeros behind. The minimum of 1 gives the driver a real address
  // even when both are empty.
  h->buffer.assign(std::max<size_t>({in, out, 1}), 0);
  std::copy(io->input().begin(), io->input().end(), h->buffer.begin());
  h->irp.AssociatedIrp.SystemBuffer = h->buffer.data();
  h->irp.RequestorMode = UserMode;
  h->irp.RequestorUid = io->requestor_uid();
  h->irp.IoStatus = {STATUS_SUCCESS, 0};
  auto& parameters = h->stack[0].Parameters.DeviceIoControl;
  parameters.OutputBufferLength = static_cast<uint32_t>(out);
  parameters.InputBufferLength = static_cast<uint32_t>(in);
  parameters.IoControlCode = io->control_code();
  // The captured shared_ptr keeps the request alive until the driver completes the IRP, be that
  // inside the call below or much later.
  h->finished = [io](HostIrp* finished) {
    const NtStatus status = finished->irp.IoStatus.Status;
    // The driver's byte count is capped at the caller's output size, which the system buffer is at
    // least as large as. On failure no bytes are copied, but the count is still passed on.
    const size_t n = std::min<size_t>(finished->irp.IoStatus.Information, io->output().size());
    if (nt_success(status)) std::copy(finished->buffer.begin(), finished->buffer.begin() + static_cast<long>(n),
                                      io->output().begin());
    io->complete(status, static_cast<uint32_t>(n));
    delete finished;
  };
  // The returned status is not used, since the result reaches the caller through `finished`. The
  // IRP may already be deleted when this returns, so `h` must not be touched afterwards.
  io_call_driver(top_of_stack(device_), &h->irp);
}


}  // namespace wdm_detail
}  // namespace tvlx::host
