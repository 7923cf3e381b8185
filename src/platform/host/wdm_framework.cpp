// The framework table of wdm_layer.h as the platform host serves it: device
// objects and stacks, device interfaces, Plug and Play and power requests of
// the driver, WMI, the executive and the HAL; and the root enumerator under
// the bus.
#include <dlfcn.h>

#include <algorithm>
#include <optional>
#include <cstring>

#include "common/text/text.h"
#include "platform/host/wdm_irp.h"
#include "platform/host/wdm_state.h"
#include "platform/devices/host_paths.h"

namespace tvlx::host {

using namespace tvlx::wdm;
using platform::STATUS_BUFFER_TOO_SMALL;
using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_OBJECT_NAME_NOT_FOUND;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;
using platform::STATUS_WMI_GUID_NOT_FOUND;
using platform::STATUS_WMI_READ_ONLY;
using platform::nt_success;

namespace {

// Guards the list of live states. io_set_interface_state holds it for its whole walk, so a state
// cannot be unregistered while its endpoint is being switched.
std::mutex g_states_lock;
std::vector<WdmState*>& live_states() {
  // Allocated once and not freed, so the list is still usable while static objects are destroyed
  // at exit.
  static auto* states = new std::vector<WdmState*>;
  return *states;
}

WdmState* state_of(const DEVICE_OBJECT* device) {
  HostDevice* host_device = find_device(device);
  return host_device != nullptr ? host_device->state : nullptr;
}

// --- devices and their stacks --------------------------------------------------------

NtStatus create_device_common(DRIVER_OBJECT* driver, uint32_t extension_size, uint32_t type,
                              uint32_t characteristics, bool exclusive, bool system_only, DEVICE_OBJECT** out) {
  require_irql_at_most(PASSIVE_LEVEL, "IoCreateDevice");
  // The extension may be at most 1 MiB (1048576 bytes); that size itself is accepted.
  if (driver == nullptr || out == nullptr || extension_size > (1u << 20)) return STATUS_INVALID_PARAMETER;
  // The driver object carries its host state in HostReserved; without one there is nothing to
  // create the device for.
  auto* state = static_cast<WdmState*>(driver->HostReserved);
  if (state == nullptr) return STATUS_INVALID_PARAMETER;
  HostDevice* device = create_device(state, driver, extension_size, type, characteristics);
  device->exclusive = exclusive;
  device->system_only = system_only;
  *out = &device->object;
  return STATUS_SUCCESS;
}

NtStatus io_create_device(DRIVER_OBJECT* driver, uint32_t extension_size, const char16_t*, uint32_t type,
                          uint32_t characteristics, bool exclusive, DEVICE_OBJECT** out) {
  // The name is ignored, and without a descriptor the device is not limited to the system.
  return create_device_common(driver, extension_size, type, characteristics, exclusive, false, out);
}

// The descriptors of this system's devices: a protected DACL ("D:P") of
// allow entries for SYSTEM (SY), administrators (BA) and everyone (WD).
// Anything else is refused, as a malformed descriptor is on Windows.
std::optional<bool> system_only_descriptor(const char16_t* sddl) {
  // Returns true when the entries name just SY and BA, false when one names WD, and no value for
  // text it refuses. "D:P(A;;GA;;;SY)(A;;GA;;;BA)" gives true; with "(A;;GA;;;WD)" added it gives
  // false.
  if (sddl == nullptr) return std::nullopt;
  std::string text = text::utf16_to_utf8_lossy(std::u16string_view(sddl, std::char_traits<char16_t>::length(sddl)));
  if (text.rfind("D:P", 0) != 0) return std::nullopt;
  text.erase(0, 3);
  bool everyone = false;
  int entries = 0;
  while (!text.empty()) {
    const size_t end = text.find(')');
    if (text[0] != '(' || end == std::string::npos) return std::nullopt;
    // The text between the parentheses; the entry is then cut from the front, so the loop shortens
    // the text until it is empty.
    const std::string entry = text.substr(1, end - 1);
    text.erase(0, end + 1);
    // The prefix is 8 characters long, so what follows from position 8 is the trustee. Other
    // rights, flags or deny entries fail here.
    if (entry.rfind("A;;GA;;;", 0) != 0) return std::nullopt;
    const std::string who = entry.substr(8);
    if (who == "WD") everyone = true;
    else if (who != "SY" && who != "BA") return std::nullopt;
    ++entries;
  }
  // "D:P" alone grants nobody access and is refused too.
  if (entries == 0) return std::nullopt;
  return !everyone;
}

NtStatus io_create_device_secure(DRIVER_OBJECT* driver, uint32_t extension_size, const char16_t*, uint32_t type,
                                 uint32_t characteristics, bool exclusive, const char16_t* security,
                                 const Guid* device_class, DEVICE_OBJECT** out) {
  // The descriptor is parsed before the device is created, so a refusal leaves no device behind.
  const auto system_only = system_only_descriptor(security);
  if (!system_only || device_class == nullptr) return STATUS_INVALID_PARAMETER;
  return create_device_common(driver, extension_size, type, characteristics, exclusive, *system_only, out);
}

// Sets a flag and frees nothing, so the object is still there when this returns.
void io_delete_device(DEVICE_OBJECT* device) { require_device(device, "IoDeleteDevice")->deleted = true; }

DEVICE_OBJECT* io_attach(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
  HostDevice* upper = require_device(source, "IoAttachDeviceToDeviceStack");
  HostDevice* lower = require_device(target, "IoAttachDeviceToDeviceStack");
  // The driver gets whatever device attach_device reports, or null when the attach failed.
  HostDevice* attached = attach_device(upper, lower);
  return attached != nullptr ? &attached->object : nullptr;
}

void io_detach(DEVICE_OBJECT* lower) { detach_device(require_device(lower, "IoDetachDevice")); }

void ob_reference(DEVICE_OBJECT* device) { ++require_device(device, "ObReferenceObject")->references; }

void ob_dereference(DEVICE_OBJECT* device) {
  HostDevice* d = find_device(device);
  if (d == nullptr) host_misuse("ObDereferenceObject", "not a device object");
  // A count of 0 is allowed; one more dereference takes it to -1 and stops the host.
  if (--d->references < 0) host_misuse("ObDereferenceObject", "more dereferences than references");
}

// --- device interfaces ---------------------------------------------------------------

char16_t* pool_u16(const std::u16string& text, const void* owner) {
  // One extra character for the terminator: a text of 2 characters takes 6 bytes. The result is
  // null when the pool gives nothing.
  auto* copy = static_cast<char16_t*>(pool_allocate((text.size() + 1) * sizeof(char16_t), owner));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

NtStatus io_register_interface(DEVICE_OBJECT* physical, const Guid* interface_class, char16_t** link) {
  require_irql_at_most(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
  WdmState* state = require_device(physical, "IoRegisterDeviceInterface")->state;
  if (interface_class == nullptr || link == nullptr) return STATUS_INVALID_PARAMETER;
  std::string name = state->instance_id;
  std::replace(name.begin(), name.end(), '\\', '#');
  const std::u16string text = text::utf8_to_utf16("\\??\\" + name + "#" + platform::guid_to_string(*interface_class));
  std::lock_guard lock(state->lock);
  bool known = false;
  // Registering the same interface again adds no second endpoint, yet the driver still gets a
  // fresh pool copy of the link, charged to its module.
  for (const auto& entry : state->interfaces) known = known || entry.link == text;
  if (!known) {
    const std::string path = interface_socket_path(state->services.root, *interface_class, state->instance_id);
    if (!platform::fits_socket_path(path)) {
      host_report(platform::socket_path_too_long(path));
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    state->interfaces.push_back({text, *interface_class, std::make_unique<Endpoint>(path, state->target)});
  }
  *link = pool_u16(text, state->module_base);
  return *link != nullptr ? STATUS_SUCCESS : platform::STATUS_INSUFFICIENT_RESOURCES;
}

NtStatus io_set_interface_state(const char16_t* link, bool enable) {
  require_irql_at_most(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
  if (link == nullptr) return STATUS_INVALID_PARAMETER;
  const std::u16string text(link, std::char_traits<char16_t>::length(link));
  std::lock_guard states(g_states_lock);
  // The link is the sole argument and names no driver object, so the states are searched in turn
  // until one has it.
  for (WdmState* state : live_states()) {
    Endpoint* endpoint = nullptr;
    platform::Guid guid{};
    {
      // This lock covers just the search, and the endpoint is started or stopped without it. The
      // pointer stays good if the vector grows, because the entry owns the endpoint through a
      // unique_ptr and the endpoint itself does not move.
      std::lock_guard lock(state->lock);
      for (auto& entry : state->interfaces)
        if (entry.link == text) {
          endpoint = entry.endpoint.get();
          guid = entry.guid;
        }
    }
    if (endpoint == nullptr) continue;
    if (!enable) {
      endpoint->stop_listening();
      return STATUS_SUCCESS;
    }
    platform::create_private_folder(platform::host_interface_folder(state->services.root, guid));
    // Unlike the display driver's void call, this one can report a failure to listen to the driver
    // as well as trace it.
    if (endpoint->start_listening()) return STATUS_SUCCESS;
    host_trace("cannot listen on " + endpoint->path());
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

void io_invalidate_relations(DEVICE_OBJECT* physical, DEVICE_RELATION_TYPE type) {
  WdmState* state = require_device(physical, "IoInvalidateDeviceRelations")->state;
  if (type != BusRelations) return;
  // Posted to the worker instead of enumerating inside the driver's own call, so the driver is not
  // re-entered from here.
  state->worker.post([state] { enumerate_bus(state); });
}

void io_request_eject(DEVICE_OBJECT* physical) {
  WdmState* state = require_device(physical, "IoRequestDeviceEject")->state;
  // Posted for the same reason as the enumeration: ejecting a child involves the driver that is
  // calling now.
  state->worker.post([state, physical] { eject_child(state, physical); });
}

// --- power -------------------------------------------------------------------------------

POWER_STATE po_set_power_state(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE power) {
  POWER_STATE previous{};
  HostDevice* d = require_device(device, "PoSetPowerState");
  // For another power type nothing changes and the result is the zeroed value.
  if (type != DevicePowerState) return previous;
  // The exchange stores the new state and yields the old one in a single step, so two callers
  // cannot both be told the same former state by a read that came before both writes.
  previous.DeviceState = static_cast<DEVICE_POWER_STATE>(d->device_power.exchange(power.DeviceState));
  return previous;
}

// Does nothing; it fills its slot in kFramework so that a driver can call it.
void po_start_next(IRP*) {}

// --- WMI ------------------------------------------------------------------------------------

NtStatus io_wmi_registration(DEVICE_OBJECT* device, uint32_t action) {
  WdmState* state = require_device(device, "IoWMIRegistrationControl")->state;
  std::lock_guard lock(state->lock);
  // A later registration replaces the earlier device. Deregistering works just for the device
  // registered now; from another device it is an invalid parameter and the registration stays.
  if (action == WMIREG_ACTION_REGISTER) state->wmi_device = device;
  else if (action == WMIREG_ACTION_DEREGISTER && state->wmi_device == device) state->wmi_device = nullptr;
  else return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// --- IRPs the driver sends, completes and makes cancelable -------------------

NtStatus driver_call_driver(DEVICE_OBJECT* device, IRP* irp) {
  // Both handles are checked before the IRP moves on. The table lists this function twice, so its
  // two entries apply the same checks.
  require_device(device, "IoCallDriver");
  if (find_irp(irp) == nullptr) host_misuse("IoCallDriver", "not a live IRP");
  return io_call_driver(device, irp);
}

void driver_complete_request(IRP* irp, uint8_t boost) {
  require_irql_at_most(DISPATCH_LEVEL, "IoCompleteRequest");
  HostIrp* h = find_irp(irp);
  // A current index at or past the stack size means that no driver location is active, as after a
  // completion.
  if (h == nullptr || h->current >= static_cast<int>(h->stack.size()))
    host_misuse("IoCompleteRequest", "the IRP is not with a driver (completed twice?)");
  // The driver must have taken its cancel routine back, by setting null, before it completes. The
  // acquire load pairs with the exchange in io_set_cancel_routine.
  if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_ACQUIRE) != nullptr)
    host_misuse("IoCompleteRequest", "the IRP still has a cancel routine");
  io_complete_request(irp, boost);
}

PDRIVER_CANCEL io_set_cancel_routine(IRP* irp, PDRIVER_CANCEL routine) {
  if (find_irp(irp) == nullptr) host_misuse("IoSetCancelRoutine", "not a live IRP");
  // Swaps in one atomic step and returns the former routine. A null result when clearing tells the
  // driver that the routine was no longer there to take back.
  return __atomic_exchange_n(&irp->CancelRoutine, routine, __ATOMIC_ACQ_REL);
}

NtStatus wmi_complete(DEVICE_OBJECT*, IRP* irp, NtStatus status, uint32_t buffer_used, uint8_t) {
  // Status and length are stored before completing, since the IRP may be gone afterwards. For the
  // same reason the return value comes from the argument, not from the IRP.
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = buffer_used;
  driver_complete_request(irp, 0);
  return status;
}

NtStatus wmi_system_control(WMILIB_CONTEXT* context, DEVICE_OBJECT* device, IRP* irp,
                            SYSCTL_IRP_DISPOSITION* disposition) {
  IO_STACK_LOCATION* stack = io_current_location(irp);
  if (context == nullptr || stack == nullptr || disposition == nullptr) return STATUS_INVALID_PARAMETER;
  const auto& wmi = stack->Parameters.WMI;
  // The provider id is the address of the device the request is for. A request for another device
  // is left uncompleted and marked IrpForward, so the driver must pass it down.
  if (wmi.ProviderId != reinterpret_cast<uintptr_t>(device)) {
    *disposition = IrpForward;
    return irp->IoStatus.Status;
  }
  *disposition = IrpProcessed;
  // GuidCount itself means not found: with 3 GUIDs the valid indexes are 0 to 2, and 3 is no
  // match. A null DataPath skips the loop and ends the same way. If a GUID is listed twice, the
  // last one wins.
  uint32_t index = context->GuidCount;
  for (uint32_t i = 0; wmi.DataPath != nullptr && i < context->GuidCount; ++i)
    if (context->GuidList[i].Guid != nullptr && *context->GuidList[i].Guid == *static_cast<const Guid*>(wmi.DataPath))
      index = i;
  if (index == context->GuidCount) return wmi_complete(device, irp, STATUS_WMI_GUID_NOT_FOUND, 0, 0);
  auto* buffer = static_cast<uint8_t*>(wmi.Buffer);
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ALL_DATA:
    case IRP_MN_QUERY_SINGLE_INSTANCE: {
      if (context->QueryWmiDataBlock == nullptr) return wmi_complete(device, irp, STATUS_INVALID_DEVICE_REQUEST, 0, 0);
      uint32_t instance_length = 0;
      // Queries ask for one instance, number 0. The driver's callback receives the IRP and its
      // status is returned as it is; nothing here completes the IRP after it.
      return context->QueryWmiDataBlock(device, irp, index, 0, 1, &instance_length, wmi.BufferSize, buffer);
    }
    case IRP_MN_CHANGE_SINGLE_INSTANCE:
      // A missing set callback means that the data is read-only, hence a different status than for
      // a missing query callback.
      if (context->SetWmiDataBlock == nullptr) return wmi_complete(device, irp, STATUS_WMI_READ_ONLY, 0, 0);
      return context->SetWmiDataBlock(device, irp, index, 0, wmi.BufferSize, buffer);
    case IRP_MN_CHANGE_SINGLE_ITEM:
      if (context->SetWmiDataItem == nullptr) return wmi_complete(device, irp, STATUS_WMI_READ_ONLY, 0, 0);
      return context->SetWmiDataItem(device, irp, index, 0, wmi.DataItemId, wmi.BufferSize, buffer);
    case IRP_MN_REGINFO: {
      if (context->QueryWmiRegInfo == nullptr) return wmi_complete(device, irp, STATUS_INVALID_DEVICE_REQUEST, 0, 0);
      uint32_t flags = 0;
      const char16_t* instance = nullptr;
      const char16_t* registry = nullptr;
      const char16_t* mof = nullptr;
      DEVICE_OBJECT* pdo = nullptr;
      // This callback gets no IRP, unlike the query and set ones, so each way out of this case
      // completes the request here.
      const NtStatus status = context->QueryWmiRegInfo(device, &flags, &instance, &registry, &mof, &pdo);
      if (!nt_success(status)) return wmi_complete(device, irp, status, 0, 0);
      // The registration's MOF resource name, as the answer's data.
      const std::u16string name = mof != nullptr ? std::u16string(mof) : std::u16string();
      // Counts bytes without a terminator: a name of 5 characters gives 10, and no name gives 0.
      const uint32_t bytes = static_cast<uint32_t>(name.size() * sizeof(char16_t));
      // When the buffer is too small, the needed size goes back in Information so that the sender
      // can ask again. A null buffer is refused even for an empty name.
      if (bytes > wmi.BufferSize || buffer == nullptr) return wmi_complete(device, irp, STATUS_BUFFER_TOO_SMALL, bytes, 0);
      std::memcpy(buffer, name.data(), bytes);
      return wmi_complete(device, irp, STATUS_SUCCESS, bytes, 0);
    }
    default:
      return wmi_complete(device, irp, STATUS_INVALID_DEVICE_REQUEST, 0, 0);
  }
}

// --- executive, system information, HAL ----------------------------------------------

// The module a call came from: its pool blocks are counted against it.
const void* module_of(const void* code) {
  Dl_info info{};
  // dladdr returns 0 for an address in no loaded module, and the block then has a null owner.
  return dladdr(code, &info) != 0 ? info.dli_fbase : nullptr;
}

void* ex_allocate(POOL_TYPE pool, size_t bytes, uint32_t) {
  // Paged memory may have to be brought in, which Windows does not allow at DISPATCH_LEVEL, so
  // this pool has the lower limit.
  if (pool == PagedPool) require_irql_at_most(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)");
  else require_irql_at_most(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  // The return address has to be taken in this function, which the driver calls through the table;
  // taken inside module_of it would point into the host.
  return pool_allocate(bytes, module_of(__builtin_return_address(0)));
}

void ex_free(void* memory) {
  require_irql_at_most(DISPATCH_LEVEL, "ExFreePool");
  pool_free(memory, "ExFreePool");
}

IRP* driver_build_pnp_irp(DEVICE_OBJECT* target, uint8_t minor_function, KEVENT* done, IO_STATUS_BLOCK* status) {
  require_device(target, "IoBuildPnpIrp");
  return io_build_pnp_irp(target, minor_function, done, status);
}

void ke_initialize_event(KEVENT* event, EVENT_TYPE type, bool signaled) {
  // A notification event stays set until it is cleared, while the other type releases one waiter
  // and resets; the flag passes that choice on.
  event_initialize(event, type == NotificationEvent, signaled);
}
// The priority increment and the wait hint are ignored.
int32_t ke_set_event(KEVENT* event, int32_t, bool) { return event_set(event); }
NtStatus ke_wait(KEVENT* event) {
  // Waits without a timeout, so success is the one result a driver sees.
  event_wait(event);
  return STATUS_SUCCESS;
}

NtStatus rtl_get_version(RTL_OSVERSIONINFOW* version) {
  if (version == nullptr) return STATUS_INVALID_PARAMETER;
  // The caller's size tells which of the two structures it passed. The extended fields are written
  // below just for the larger one, since they would land past the end of the smaller.
  const uint32_t size = version->dwOSVersionInfoSize;
  if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW)) return STATUS_INVALID_PARAMETER;
  // Windows 11 reports itself as 10.0, build 22000 and later.
  version->dwMajorVersion = 10;
  version->dwMinorVersion = 0;
  version->dwBuildNumber = 22631;
  version->dwPlatformId = 2;
  version->szCSDVersion[0] = 0;
  if (size == sizeof(RTL_OSVERSIONINFOEXW)) {
    auto* extended = reinterpret_cast<RTL_OSVERSIONINFOEXW*>(version);
    extended->wServicePackMajor = 0;
    extended->wServicePackMinor = 0;
    extended->wProductType = 1;
  }
  return STATUS_SUCCESS;
}

bool rtl_get_product_info(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* product) {
  // The version arguments are ignored: the answer is the same for each request, and a null pointer
  // still returns true.
  if (product != nullptr) *product = 0x30;  // professional
  return true;
}

void* mm_get_system_routine(const char16_t* name) {
  // The name must match exactly, including case. Other names give null, so a driver has to check
  // before it calls the result.
  if (name != nullptr && std::u16string(name) == u"RtlGetProductInfo")
    return reinterpret_cast<void*>(&rtl_get_product_info);
  return nullptr;
}

// No DMA and no PCI configuration space behind a virtual bus.
void* hal_get_adapter(void*, uint32_t* map_registers) {
  // The count is cleared along with the null result, so a driver that reads it first does not see
  // a leftover value.
  if (map_registers != nullptr) *map_registers = 0;
  return nullptr;
}
// Zero is the number of bytes transferred, here and in the set call below.
uint32_t hal_get_bus_data(uint32_t, uint32_t, uint32_t, void*, uint32_t) { return 0; }
uint32_t hal_set_bus_data(uint32_t, uint32_t, uint32_t, void*, uint32_t) { return 0; }

void dbg_print(const char* text) {
  if (text == nullptr) return;
  // Reads at most 1024 characters, which bounds a text without a terminator and cuts a longer one.
  // Trailing newlines are removed below.
  std::string line(text, strnlen(text, 1024));
  while (!line.empty() && line.back() == '\n') line.pop_back();
  host_trace(line);
}

// The entries are matched to the members of WDM_FRAMEWORK by position, so the order here must
// follow that structure. The compiler cannot catch each swap: hal_get_bus_data and
// hal_set_bus_data, for one, have the same signature. The first entry gives the size of the table.
const WDM_FRAMEWORK kFramework = {
    sizeof(WDM_FRAMEWORK),
    io_create_device,
    io_create_device_secure,
    io_delete_device,
    io_attach,
    io_detach,
    io_register_interface,
    io_set_interface_state,
    io_invalidate_relations,
    io_request_eject,
    ob_reference,
    ob_dereference,
    io_current_location,
    io_skip_current_location,
    io_copy_current_location_to_next,
    io_set_completion_routine,
    driver_call_driver,
    driver_complete_request,
    io_mark_pending,
    driver_build_pnp_irp,
    po_set_power_state,
    po_start_next,
    driver_call_driver,
    io_wmi_registration,
    wmi_system_control,
    wmi_complete,
    ex_allocate,
    ex_free,
    mutex_initialize,
    mutex_acquire,
    mutex_release,
    spin_lock_initialize,
    spin_lock_acquire,
    spin_lock_release,
    ke_initialize_event,
    ke_set_event,
    event_clear,
    ke_wait,
    rtl_get_version,
    mm_get_system_routine,
    hal_get_adapter,
    hal_get_bus_data,
    hal_set_bus_data,
    dbg_print,
    io_next_location,
    io_set_cancel_routine,
};

}  // namespace

// --- the root enumerator: the physical device object under the bus ----------------

NtStatus root_dispatch(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* stack = io_current_location(irp);
  // Starts from the status already in the IRP. A PnP minor code not listed below, or a system
  // control request, is thus completed with what the drivers above left there.
  NtStatus status = irp->IoStatus.Status;
  switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
      switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
          status = STATUS_SUCCESS;
          break;
        case IRP_MN_QUERY_CAPABILITIES: {
          DEVICE_CAPABILITIES* caps = stack->Parameters.DeviceCapabilities.Capabilities;
          // The size is checked before the first write, so a shorter structure is refused
          // untouched.
          if (caps == nullptr || caps->Size < sizeof(DEVICE_CAPABILITIES)) {
            status = STATUS_INVALID_PARAMETER;
            break;
          }
          caps->DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
          caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
          // The working state maps to D0 and each sleeping or shutdown state to D3, so the device
          // counts as off whenever the system is not working.
          for (uint32_t s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s) caps->DeviceState[s] = PowerDeviceD3;
          caps->SystemWake = PowerSystemUnspecified;
          caps->DeviceWake = PowerDeviceUnspecified;
          caps->SilentInstall = 1;
          caps->RawDeviceOK = 1;
          status = STATUS_SUCCESS;
          break;
        }
        default:
          break;
      }
      break;
    case IRP_MJ_POWER:
      status = STATUS_SUCCESS;
      break;
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MJ_SYSTEM_CONTROL:
      break;
    default:
      // Other major codes have no meaning for this device and are failed, overriding the status
      // they came with.
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  irp->IoStatus.Status = status;
  // This is the bottom of the stack, so the IRP is completed here and not passed on. The status is
  // returned from the local variable because the IRP may be gone by then.
  io_complete_request(irp, 0);
  return status;
}

const WDM_FRAMEWORK& wdm_framework() { return kFramework; }

void register_state(WdmState* state) {
  std::lock_guard lock(g_states_lock);
  // io_set_interface_state finds the links of registered states, so a driver cannot switch an
  // interface on before its state is added here.
  live_states().push_back(state);
}

void unregister_state(WdmState* state) {
  // Waits for a running io_set_interface_state to finish. A state has to leave the list before it
  // is freed, as the list holds plain pointers.
  std::lock_guard lock(g_states_lock);
  std::erase(live_states(), state);
}

}  // namespace tvlx::host
