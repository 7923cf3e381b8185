// The bus's one WMI data block: {u32 error count, u32 debug print level},
// of which the level (item 2) can be written.
#include <cstring>

#include "hid_bus.h"

namespace tvlx::hidbus {
namespace {

constexpr uint32_t kBlockSize = 8;
constexpr uint32_t kDebugLevelItem = 2;

// Called by the WMI library after enable_interface registers the bus. The PDO flag lets WMI derive
// instance names from the physical device, so no name is returned.
NtStatus query_reg_info(DEVICE_OBJECT* device, uint32_t* flags, const char16_t** instance_name,
                        const char16_t** registry_path, const char16_t** mof_resource_name, DEVICE_OBJECT** pdo) {
  BusExtension* bus = bus_of(device);
  *flags = WMIREG_FLAG_INSTANCE_PDO;
  *instance_name = nullptr;
  *registry_path = g_registry_path;
  *mof_resource_name = u"HNVHIDBusWMI";
  *pdo = bus->physical;
  return STATUS_SUCCESS;
}

NtStatus query_data_block(DEVICE_OBJECT* device, IRP* irp, uint32_t guid_index, uint32_t, uint32_t,
                          uint32_t* instance_lengths, uint32_t buffer_available, uint8_t* buffer) {
  BusExtension* bus = bus_of(device);
  NtStatus status = STATUS_SUCCESS;
  uint32_t used = 0;
  if (guid_index != 0) {
    status = STATUS_WMI_GUID_NOT_FOUND;
  } else if (buffer_available < kBlockSize || buffer == nullptr) {
    // `used` carries the size needed, so the caller can retry with 8 bytes.
    status = STATUS_BUFFER_TOO_SMALL;
    used = kBlockSize;
  } else {
    // Offset 0 holds the error count and offset 4 the level; set_data_block relies on the same
    // layout.
    const uint32_t block[2] = {load(bus->wmi_error_count), load(bus->wmi_debug_level)};
    std::memcpy(buffer, block, kBlockSize);
    if (instance_lengths != nullptr) *instance_lengths = kBlockSize;
    used = kBlockSize;
  }
  return g_wdm->WmiCompleteRequest(device, irp, status, used, IO_NO_INCREMENT);
}

// The level is kept in three places: for the WMI block, for the bus device, and as the start value
// of children plugged in later. Children already there keep the level they were created with.
void set_debug_level(BusExtension* bus, uint32_t level) {
  store(bus->wmi_debug_level, level);
  store(bus->common.debug_level, level);
  store(g_debug_level, level);
}

NtStatus set_data_block(DEVICE_OBJECT* device, IRP* irp, uint32_t guid_index, uint32_t, uint32_t buffer_size,
                        uint8_t* buffer) {
  NtStatus status = STATUS_SUCCESS;
  uint32_t used = 0;
  if (guid_index != 0) {
    status = STATUS_WMI_GUID_NOT_FOUND;
  } else if (buffer_size < kBlockSize || buffer == nullptr) {
    status = STATUS_BUFFER_TOO_SMALL;
    used = kBlockSize;
  } else {
    uint32_t level = 0;
    // Only bytes 4 to 7 are used: a block of {9, 3} sets level 3 and leaves the error count as it
    // was.
    std::memcpy(&level, buffer + 4, sizeof level);
    set_debug_level(bus_of(device), level);
  }
  return g_wdm->WmiCompleteRequest(device, irp, status, used, IO_NO_INCREMENT);
}

NtStatus set_data_item(DEVICE_OBJECT* device, IRP* irp, uint32_t guid_index, uint32_t, uint32_t item,
                       uint32_t buffer_size, uint8_t* buffer) {
  NtStatus status = STATUS_SUCCESS;
  uint32_t used = 0;
  if (guid_index != 0) {
    status = STATUS_WMI_GUID_NOT_FOUND;
  } else if (item != kDebugLevelItem) {
    // Item 1, the error count, is refused here before the buffer is looked at.
    status = STATUS_WMI_READ_ONLY;
  } else if (buffer_size < sizeof(uint32_t) || buffer == nullptr) {
    status = STATUS_BUFFER_TOO_SMALL;
    used = sizeof(uint32_t);
  } else {
    uint32_t level = 0;
    // The buffer holds the item alone, so the level starts at offset 0 and not at 4 as in the
    // block.
    std::memcpy(&level, buffer, sizeof level);
    set_debug_level(bus_of(device), level);
  }
  return g_wdm->WmiCompleteRequest(device, irp, status, used, IO_NO_INCREMENT);
}

}  // namespace

// Must run before enable_interface registers with WMI. The list has one GUID, which is why the
// callbacks accept index 0 only; the entry lives in the bus extension because `wmi` keeps a
// pointer to it.
void wmi_init(BusExtension* bus) {
  bus->wmi_guid.Guid = &GUID_HNVHIDBUS_WMI;
  bus->wmi_guid.InstanceCount = 1;
  bus->wmi_guid.Flags = 0;
  bus->wmi.GuidCount = 1;
  bus->wmi.GuidList = &bus->wmi_guid;
  bus->wmi.QueryWmiRegInfo = query_reg_info;
  bus->wmi.QueryWmiDataBlock = query_data_block;
  bus->wmi.SetWmiDataBlock = set_data_block;
  bus->wmi.SetWmiDataItem = set_data_item;
  bus->wmi_error_count = 0;
  bus->wmi_debug_level = g_debug_level;
}

NtStatus dispatch_system_control(DEVICE_OBJECT* device, IRP* irp) {
  if (!common_of(device)->is_bus) {
    // Read before completion, after which the request may be freed.
    const NtStatus status = irp->IoStatus.Status;
    g_wdm->IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  BusExtension* bus = bus_of(device);
  if (load(bus->common.pnp_state) == Deleted) return complete_irp(irp, STATUS_NO_SUCH_DEVICE);
  io_increment(bus);
  SYSCTL_IRP_DISPOSITION disposition = IrpNotWmi;
  NtStatus status = g_wdm->WmiSystemControl(&bus->wmi, device, irp, &disposition);
  switch (disposition) {
    // The callbacks have completed the request through WmiCompleteRequest, so it must not be
    // touched again.
    case IrpProcessed:
      break;
    case IrpNotCompleted:
      // The WMI library filled in the answer but left the completion to the driver.
      g_wdm->IoCompleteRequest(irp, IO_NO_INCREMENT);
      break;
    default:
      status = pass_down(bus->lower, irp);
      break;
  }
  io_decrement(bus);
  return status;
}

}  // namespace tvlx::hidbus
