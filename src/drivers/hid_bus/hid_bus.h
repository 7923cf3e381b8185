// The virtual HID bus driver's own declarations: its device extensions, the
// framework table it was given, and the routines its dispatch files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hid_client/hnvhidbus_contract.h"
#include "platform/host/framework/wdm_layer.h"

namespace tvlx::hidbus {

using namespace tvlx::wdm;
using platform::STATUS_ACCESS_DENIED;
using platform::STATUS_BUFFER_TOO_SMALL;
using platform::STATUS_CANCELLED;
using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;
using platform::STATUS_WMI_GUID_NOT_FOUND;
using platform::STATUS_WMI_READ_ONLY;
using platform::nt_success;

// The framework the host handed to DriverEntry.
extern const WDM_FRAMEWORK* g_wdm;
// Debug print level (WMI item 2) and the registry path copy.
extern uint32_t g_debug_level;
extern char16_t* g_registry_path;

constexpr uint32_t kPoolTag = 0x73754256;  // 'VBus'

// {DD287504-39C2-496E-8BC6-A16930F35282}
constexpr Guid GUID_HNVHIDBUS_CHILD_CLASS{0xDD287504, 0x39C2, 0x496E, {0x8B, 0xC6, 0xA1, 0x69, 0x30, 0xF3, 0x52, 0x82}};
// {7C7AA86C-595A-486F-97B4-FCF3E86FA5CA}
constexpr Guid GUID_HNVHIDBUS_WMI{0x7C7AA86C, 0x595A, 0x486F, {0x97, 0xB4, 0xFC, 0xF3, 0xE8, 0x6F, 0xA5, 0xCA}};

enum PnpState : uint32_t {
  NotStarted = 0,
  Started = 1,
  StopPending = 2,
  Stopped = 3,
  RemovePending = 4,
  SurpriseRemoved = 5,
  Deleted = 6,
};

struct ListEntry {
  ListEntry* next;
  ListEntry* prev;
};

// Leading part of both extensions. Its states are read by report delivery
// and the HID class driver's threads while Plug and Play changes them, so
// they are accessed atomically.
struct CommonExtension {
  DEVICE_OBJECT* self;
  uint32_t is_bus;
  uint32_t debug_level;
  uint32_t pnp_state;
  uint32_t previous_pnp_state;
  uint32_t system_power;
  uint32_t device_power;
};

struct BusExtension {
  CommonExtension common;
  DEVICE_OBJECT* lower;
  DEVICE_OBJECT* physical;
  ListEntry children;  // ChildExtension::link
  uint32_t child_count;
  FAST_MUTEX mutex;  // guards the child list and count
  int32_t outstanding_io;
  KEVENT remove_event;
  KEVENT stop_event;
  char16_t* interface_link;
  WMILIB_CONTEXT wmi;
  WMIGUIDREGINFO wmi_guid;
  uint32_t wmi_error_count;
  uint32_t wmi_debug_level;
};

struct ChildExtension {
  CommonExtension common;
  DEVICE_OBJECT* parent;  // the bus device; null once detached
  uint32_t serial;
  uint32_t type;
  char16_t* hardware_ids;
  uint32_t hardware_ids_length;
  char16_t* compatible_ids;
  uint32_t compatible_ids_length;
  char16_t* description;
  uint32_t description_length;
  uint32_t present;
  uint32_t reported_missing;
  uint32_t reported;  // listed in a bus-relations answer at least once
  ListEntry link;
  KSPIN_LOCK lock;  // guards the two parked transfers
  IRP* parked[2];
};

inline CommonExtension* common_of(DEVICE_OBJECT* device) {
  return static_cast<CommonExtension*>(device->DeviceExtension);
}
inline BusExtension* bus_of(DEVICE_OBJECT* device) { return static_cast<BusExtension*>(device->DeviceExtension); }
inline ChildExtension* child_of(DEVICE_OBJECT* device) {
  return static_cast<ChildExtension*>(device->DeviceExtension);
}
inline ChildExtension* child_of_link(ListEntry* link) {
  return reinterpret_cast<ChildExtension*>(reinterpret_cast<char*>(link) - offsetof(ChildExtension, link));
}

inline uint32_t load(const uint32_t& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
inline void store(uint32_t& field, uint32_t value) { __atomic_store_n(&field, value, __ATOMIC_RELEASE); }

inline void set_pnp_state(CommonExtension* common, PnpState state) {
  store(common->previous_pnp_state, load(common->pnp_state));
  store(common->pnp_state, state);
}
inline void restore_pnp_state(CommonExtension* common) { store(common->pnp_state, load(common->previous_pnp_state)); }

inline NtStatus complete_irp(IRP* irp, NtStatus status, uintptr_t information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  g_wdm->IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Sends the IRP down and waits for the lower drivers to finish it.
NtStatus forward_and_wait(DEVICE_OBJECT* lower, IRP* irp);
NtStatus pass_down(DEVICE_OBJECT* lower, IRP* irp);

// Outstanding I/O of the bus: gates stop and remove.
void io_increment(BusExtension* bus);
void io_decrement(BusExtension* bus);

// Dispatch routines.
NtStatus dispatch_create_close(DEVICE_OBJECT* device, IRP* irp);
NtStatus dispatch_bus_control(DEVICE_OBJECT* device, IRP* irp);
NtStatus dispatch_internal_control(DEVICE_OBJECT* device, IRP* irp);
NtStatus dispatch_pnp(DEVICE_OBJECT* device, IRP* irp);
NtStatus dispatch_power(DEVICE_OBJECT* device, IRP* irp);
NtStatus dispatch_system_control(DEVICE_OBJECT* device, IRP* irp);

NtStatus bus_pnp(DEVICE_OBJECT* device, IRP* irp);
NtStatus bus_power(DEVICE_OBJECT* device, IRP* irp);
NtStatus child_pnp(DEVICE_OBJECT* device, IRP* irp);
NtStatus child_power(DEVICE_OBJECT* device, IRP* irp);

// The child list.
NtStatus plug_in_child(BusExtension* bus, const HNVHIDBUS_PLUGIN_RECORD& record);
NtStatus plug_in_builtin_children(BusExtension* bus);
// Frees the child's strings, cancels its parked transfers and deletes it.
void destroy_child(ChildExtension* child);
// Completes both parked transfers of the child with STATUS_CANCELLED.
void cancel_parked(ChildExtension* child);

// Interface and WMI, enabled and disabled together.
NtStatus enable_interface(BusExtension* bus);
void disable_interface(BusExtension* bus);
void wmi_init(BusExtension* bus);

// Descriptors by device type; null for an unknown type.
struct UsbIdentity {
  uint16_t product_id;
  const uint8_t* report_descriptor;
  uint16_t report_descriptor_length;
  uint16_t pipe_max_packet;
  uint8_t pipe_interval;
};
const UsbIdentity* usb_identity(uint32_t type);
constexpr size_t kDeviceDescriptorLength = 18;
constexpr size_t kConfigurationSetLength = 34;
void build_device_descriptor(const UsbIdentity& identity, uint8_t out[kDeviceDescriptorLength]);
void build_configuration_set(const UsbIdentity& identity, uint8_t out[kConfigurationSetLength]);

}  // namespace tvlx::hidbus
