#include "platform/host/wdm_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/host/hid_class_player.h"
#include "platform/host/io_request.h"
#include "platform/host/wdm_irp.h"
#include "platform/host/wdm_layer.h"
#include "platform/host/wdm_objects.h"
#include "platform/host_paths.h"

namespace tvlx::host {

using namespace tvlx::wdm;
using platform::STATUS_BUFFER_TOO_SMALL;
using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_IO_TIMEOUT;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_OBJECT_NAME_NOT_FOUND;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;
using platform::STATUS_WMI_GUID_NOT_FOUND;
using platform::STATUS_WMI_READ_ONLY;
using platform::nt_success;

// The Plug and Play manager's queue: enumeration and ejects run one at a
// time on its thread, as the system's PnP worker does.
class PnpWorker {
 public:
  void start() {
    thread_ = std::thread([this] { run(); });
  }
  // False once stopping.
  bool post(std::function<void()> work) {
    {
      std::lock_guard lock(lock_);
      if (stopping_) return false;
      queue_.push_back(std::move(work));
    }
    signal_.notify_all();
    return true;
  }
  // Runs the queued work to its end and stops the thread.
  void stop() {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
    }
    signal_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(lock_);
        signal_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex lock_;
  std::condition_variable signal_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

struct WdmInterface {
  std::u16string link;
  platform::Guid guid;
  std::unique_ptr<Endpoint> endpoint;
};

struct WdmChild {
  DEVICE_OBJECT* pdo = nullptr;
  std::string usb_instance;
  std::string hid_instance;
  bool removed = false;  // removed (ejected), not yet gone from the bus
  std::shared_ptr<HidClassPlayer> player;
};

struct WdmState {
  HostServices services;
  std::string instance_id;
  std::string module_path;
  EndpointTarget* target = nullptr;
  void* module = nullptr;
  DRIVER_OBJECT driver{};
  DRIVER_OBJECT root_driver{};  // the root enumerator under the bus
  HostDevice* root_pdo = nullptr;
  bool added = false;
  PnpWorker worker;

  mutable std::mutex lock;  // a leaf lock: never held while calling the driver
  std::vector<WdmInterface> interfaces;
  std::vector<WdmChild> children;
  DEVICE_OBJECT* wmi_device = nullptr;

  WdmState(HostServices s, std::string id, std::string path)
      : services(std::move(s)), instance_id(std::move(id)), module_path(std::move(path)) {}

  DEVICE_OBJECT* top() { return &stack_top(root_pdo)->object; }
};

namespace {

std::mutex g_states_lock;
std::vector<WdmState*>& live_states() {
  static auto* states = new std::vector<WdmState*>;
  return *states;
}

WdmState* state_of(const DEVICE_OBJECT* device) {
  HostDevice* host_device = find_device(device);
  return host_device != nullptr ? host_device->state : nullptr;
}

void enumerate_bus(WdmState* state);
void eject_child(WdmState* state, DEVICE_OBJECT* pdo);

// --- devices and their stacks --------------------------------------------------------

NtStatus create_device_common(DRIVER_OBJECT* driver, uint32_t extension_size, uint32_t type,
                              uint32_t characteristics, DEVICE_OBJECT** out) {
  if (driver == nullptr || out == nullptr || extension_size > (1u << 20)) return STATUS_INVALID_PARAMETER;
  auto* state = static_cast<WdmState*>(driver->HostReserved);
  if (state == nullptr) return STATUS_INVALID_PARAMETER;
  *out = &create_device(state, driver, extension_size, type, characteristics)->object;
  return STATUS_SUCCESS;
}

NtStatus io_create_device(DRIVER_OBJECT* driver, uint32_t extension_size, const char16_t*, uint32_t type,
                          uint32_t characteristics, bool, DEVICE_OBJECT** out) {
  return create_device_common(driver, extension_size, type, characteristics, out);
}

NtStatus io_create_device_secure(DRIVER_OBJECT* driver, uint32_t extension_size, const char16_t*, uint32_t type,
                                 uint32_t characteristics, bool, const char16_t* security, const Guid* device_class,
                                 DEVICE_OBJECT** out) {
  // The descriptor must grant access to someone; the class must be given.
  if (security == nullptr || security[0] == 0 || device_class == nullptr) return STATUS_INVALID_PARAMETER;
  return create_device_common(driver, extension_size, type, characteristics, out);
}

void io_delete_device(DEVICE_OBJECT* device) {
  if (HostDevice* d = find_device(device)) d->deleted = true;
}

DEVICE_OBJECT* io_attach(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
  HostDevice* upper = find_device(source);
  HostDevice* lower = find_device(target);
  if (upper == nullptr || lower == nullptr) return nullptr;
  HostDevice* attached = attach_device(upper, lower);
  return attached != nullptr ? &attached->object : nullptr;
}

void io_detach(DEVICE_OBJECT* lower) {
  if (HostDevice* d = find_device(lower)) detach_device(d);
}

void ob_reference(DEVICE_OBJECT* device) {
  if (HostDevice* d = find_device(device)) ++d->references;
}
void ob_dereference(DEVICE_OBJECT* device) {
  if (HostDevice* d = find_device(device)) --d->references;
}

// --- device interfaces ---------------------------------------------------------------

char16_t* pool_u16(const std::u16string& text) {
  auto* copy = static_cast<char16_t*>(pool_allocate((text.size() + 1) * sizeof(char16_t)));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

NtStatus io_register_interface(DEVICE_OBJECT* physical, const Guid* interface_class, char16_t** link) {
  WdmState* state = state_of(physical);
  if (state == nullptr || interface_class == nullptr || link == nullptr) return STATUS_INVALID_PARAMETER;
  std::string name = state->instance_id;
  std::replace(name.begin(), name.end(), '\\', '#');
  const std::u16string text = text::utf8_to_utf16("\\??\\" + name + "#" + platform::guid_to_string(*interface_class));
  std::lock_guard lock(state->lock);
  bool known = false;
  for (const auto& entry : state->interfaces) known = known || entry.link == text;
  if (!known) {
    const std::string path = interface_socket_path(state->services.root, *interface_class, state->instance_id);
    if (!platform::fits_socket_path(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
    state->interfaces.push_back({text, *interface_class, std::make_unique<Endpoint>(path, state->target)});
  }
  *link = pool_u16(text);
  return *link != nullptr ? STATUS_SUCCESS : platform::STATUS_INSUFFICIENT_RESOURCES;
}

NtStatus io_set_interface_state(const char16_t* link, bool enable) {
  if (link == nullptr) return STATUS_INVALID_PARAMETER;
  const std::u16string text(link, std::char_traits<char16_t>::length(link));
  std::lock_guard states(g_states_lock);
  for (WdmState* state : live_states()) {
    Endpoint* endpoint = nullptr;
    platform::Guid guid{};
    {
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
    if (endpoint->start_listening()) return STATUS_SUCCESS;
    host_trace("cannot listen on " + endpoint->path());
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

void io_invalidate_relations(DEVICE_OBJECT* physical, DEVICE_RELATION_TYPE type) {
  WdmState* state = state_of(physical);
  if (state == nullptr || type != BusRelations) return;
  state->worker.post([state] { enumerate_bus(state); });
}

void io_request_eject(DEVICE_OBJECT* physical) {
  WdmState* state = state_of(physical);
  if (state == nullptr) return;
  state->worker.post([state, physical] { eject_child(state, physical); });
}

// --- power -------------------------------------------------------------------------------

POWER_STATE po_set_power_state(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE power) {
  POWER_STATE previous{};
  HostDevice* d = find_device(device);
  if (d == nullptr || type != DevicePowerState) return previous;
  previous.DeviceState = static_cast<DEVICE_POWER_STATE>(d->device_power.exchange(power.DeviceState));
  return previous;
}

void po_start_next(IRP*) {}

// --- WMI ------------------------------------------------------------------------------------

NtStatus io_wmi_registration(DEVICE_OBJECT* device, uint32_t action) {
  WdmState* state = state_of(device);
  if (state == nullptr) return STATUS_INVALID_PARAMETER;
  std::lock_guard lock(state->lock);
  if (action == WMIREG_ACTION_REGISTER) state->wmi_device = device;
  else if (action == WMIREG_ACTION_DEREGISTER && state->wmi_device == device) state->wmi_device = nullptr;
  else return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NtStatus wmi_complete(DEVICE_OBJECT*, IRP* irp, NtStatus status, uint32_t buffer_used, uint8_t) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = buffer_used;
  io_complete_request(irp, 0);
  return status;
}

NtStatus wmi_system_control(WMILIB_CONTEXT* context, DEVICE_OBJECT* device, IRP* irp,
                            SYSCTL_IRP_DISPOSITION* disposition) {
  IO_STACK_LOCATION* stack = io_current_location(irp);
  if (context == nullptr || stack == nullptr || disposition == nullptr) return STATUS_INVALID_PARAMETER;
  const auto& wmi = stack->Parameters.WMI;
  if (wmi.ProviderId != reinterpret_cast<uintptr_t>(device)) {
    *disposition = IrpForward;
    return irp->IoStatus.Status;
  }
  *disposition = IrpProcessed;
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
      return context->QueryWmiDataBlock(device, irp, index, 0, 1, &instance_length, wmi.BufferSize, buffer);
    }
    case IRP_MN_CHANGE_SINGLE_INSTANCE:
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
      const NtStatus status = context->QueryWmiRegInfo(device, &flags, &instance, &registry, &mof, &pdo);
      if (!nt_success(status)) return wmi_complete(device, irp, status, 0, 0);
      // The registration's MOF resource name, as the answer's data.
      const std::u16string name = mof != nullptr ? std::u16string(mof) : std::u16string();
      const uint32_t bytes = static_cast<uint32_t>(name.size() * sizeof(char16_t));
      if (bytes > wmi.BufferSize || buffer == nullptr) return wmi_complete(device, irp, STATUS_BUFFER_TOO_SMALL, bytes, 0);
      std::memcpy(buffer, name.data(), bytes);
      return wmi_complete(device, irp, STATUS_SUCCESS, bytes, 0);
    }
    default:
      return wmi_complete(device, irp, STATUS_INVALID_DEVICE_REQUEST, 0, 0);
  }
}

// --- executive, system information, HAL ----------------------------------------------

void* ex_allocate(POOL_TYPE, size_t bytes, uint32_t) { return pool_allocate(bytes); }

void ke_initialize_event(KEVENT* event, EVENT_TYPE type, bool signaled) {
  event_initialize(event, type == NotificationEvent, signaled);
}
int32_t ke_set_event(KEVENT* event, int32_t, bool) { return event_set(event); }
NtStatus ke_wait(KEVENT* event) {
  event_wait(event);
  return STATUS_SUCCESS;
}

NtStatus rtl_get_version(RTL_OSVERSIONINFOW* version) {
  if (version == nullptr) return STATUS_INVALID_PARAMETER;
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
  if (product != nullptr) *product = 0x30;  // professional
  return true;
}

void* mm_get_system_routine(const char16_t* name) {
  if (name != nullptr && std::u16string(name) == u"RtlGetProductInfo")
    return reinterpret_cast<void*>(&rtl_get_product_info);
  return nullptr;
}

// No DMA and no PCI configuration space behind a virtual bus.
void* hal_get_adapter(void*, uint32_t* map_registers) {
  if (map_registers != nullptr) *map_registers = 0;
  return nullptr;
}
uint32_t hal_get_bus_data(uint32_t, uint32_t, uint32_t, void*, uint32_t) { return 0; }
uint32_t hal_set_bus_data(uint32_t, uint32_t, uint32_t, void*, uint32_t) { return 0; }

void dbg_print(const char* text) {
  if (text == nullptr) return;
  std::string line(text, strnlen(text, 1024));
  while (!line.empty() && line.back() == '\n') line.pop_back();
  host_trace(line);
}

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
    io_call_driver,
    io_complete_request,
    io_mark_pending,
    io_build_pnp_irp,
    po_set_power_state,
    po_start_next,
    io_call_driver,
    io_wmi_registration,
    wmi_system_control,
    wmi_complete,
    ex_allocate,
    pool_free,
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
};

// --- the root enumerator: the physical device object under the bus ----------------

NtStatus root_dispatch(DEVICE_OBJECT*, IRP* irp) {
  IO_STACK_LOCATION* stack = io_current_location(irp);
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
          if (caps == nullptr || caps->Size < sizeof(DEVICE_CAPABILITIES)) {
            status = STATUS_INVALID_PARAMETER;
            break;
          }
          caps->DeviceState[PowerSystemUnspecified] = PowerDeviceUnspecified;
          caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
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
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  irp->IoStatus.Status = status;
  io_complete_request(irp, 0);
  return status;
}

// --- the Plug and Play manager ------------------------------------------------------------

IO_STATUS_BLOCK send_pnp(DEVICE_OBJECT* device, uint8_t minor,
                         const std::function<void(IO_STACK_LOCATION&)>& parameters = {}) {
  return send_irp_and_wait(device, [&](HostIrp&, IO_STACK_LOCATION& location) {
    location.MajorFunction = IRP_MJ_PNP;
    location.MinorFunction = minor;
    if (parameters) parameters(location);
  });
}

// A multi-string or string answer in pool memory, read within its block and freed.
std::vector<std::string> take_strings(uintptr_t information) {
  std::vector<std::string> strings;
  auto* text = reinterpret_cast<char16_t*>(information);
  const size_t chars = pool_size(text) / sizeof(char16_t);
  if (chars == 0) return strings;
  for (size_t i = 0; i < chars && text[i] != 0;) {
    size_t end = i;
    while (end < chars && text[end] != 0) ++end;
    strings.push_back(text::utf16_to_utf8_lossy(std::u16string_view(text + i, end - i)));
    i = end + 1;
  }
  pool_free(text);
  return strings;
}

std::vector<std::string> query_strings(DEVICE_OBJECT* pdo, uint8_t minor, uint32_t type) {
  const IO_STATUS_BLOCK result = send_pnp(pdo, minor, [&](IO_STACK_LOCATION& location) {
    if (minor == IRP_MN_QUERY_ID) location.Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(type);
    else location.Parameters.QueryDeviceText.DeviceTextType = static_cast<DEVICE_TEXT_TYPE>(type);
  });
  if (!nt_success(result.Status) || result.Information == 0) return {};
  return take_strings(result.Information);
}

void add_child(WdmState* state, DEVICE_OBJECT* pdo) {
  WdmChild child;
  child.pdo = pdo;
  const auto device_id = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryDeviceID);
  const auto hardware_ids = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryHardwareIDs);
  const auto compatible_ids = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryCompatibleIDs);
  const auto instance = query_strings(pdo, IRP_MN_QUERY_ID, BusQueryInstanceID);
  const auto description = query_strings(pdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription);
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof caps;
  caps.Version = 1;
  caps.Address = caps.UINumber = UINT32_MAX;
  send_pnp(pdo, IRP_MN_QUERY_CAPABILITIES,
           [&](IO_STACK_LOCATION& location) { location.Parameters.DeviceCapabilities.Capabilities = &caps; });

  DeviceNode node;
  node.parent_id = state->instance_id;
  node.hardware_ids = hardware_ids;
  node.compatible_ids = compatible_ids;
  if (!description.empty()) node.description = description[0];
  node.setup_class = "HIDClass";
  if (!device_id.empty() && !instance.empty()) node.instance_id = device_id[0] + "\\" + instance[0];
  if (node.instance_id.empty() || !state->services.tree.add(node)) {
    host_trace("child without a usable identity left alone");
    std::lock_guard lock(state->lock);
    state->children.push_back(std::move(child));
    return;
  }
  child.usb_instance = node.instance_id;
  const IO_STATUS_BLOCK started = send_pnp(pdo, IRP_MN_START_DEVICE);
  if (!nt_success(started.Status)) {
    state->services.tree.set_problem(node.instance_id, platform::CM_PROB_FAILED_START);
  } else {
    state->services.tree.set_started(node.instance_id, "HidUsb");
    auto player = std::make_shared<HidClassPlayer>(pdo, node.instance_id);
    if (player->start()) {
      child.player = player;
      // Reading starts before the HID collection shows, as the class driver
      // opens the device before it creates the collection.
      player->arm();
      const std::string prefix = "USB\\";
      if (device_id[0].rfind(prefix, 0) == 0) {
        DeviceNode hid;
        hid.instance_id = "HID\\" + device_id[0].substr(prefix.size()) + "\\" + instance[0] + "&0000";
        hid.parent_id = node.instance_id;
        hid.hardware_ids = {"HID\\" + device_id[0].substr(prefix.size())};
        hid.description = player->collection_description();
        hid.setup_class = "HIDClass";
        if (state->services.tree.add(hid)) {
          state->services.tree.set_started(hid.instance_id, "HidClass");
          child.hid_instance = hid.instance_id;
        }
      }
    } else {
      state->services.tree.set_problem(node.instance_id, platform::CM_PROB_FAILED_START);
    }
  }
  std::lock_guard lock(state->lock);
  state->children.push_back(std::move(child));
}

// The class driver stops reading the device before it is removed.
void retire(WdmChild& child) {
  if (child.player) child.player->retire();
}

// The node leaves the tree once the device is removed, as on Windows.
void forget_nodes(WdmState* state, WdmChild& child) {
  if (!child.usb_instance.empty()) state->services.tree.remove(child.usb_instance);
}

void enumerate_bus(WdmState* state) {
  const IO_STATUS_BLOCK result = send_pnp(state->top(), IRP_MN_QUERY_DEVICE_RELATIONS, [](IO_STACK_LOCATION& l) {
    l.Parameters.QueryDeviceRelations.Type = BusRelations;
  });
  std::vector<DEVICE_OBJECT*> listed;
  if (nt_success(result.Status) && result.Information != 0) {
    auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(result.Information);
    const size_t capacity = (pool_size(relations) - offsetof(DEVICE_RELATIONS, Objects)) / sizeof(DEVICE_OBJECT*);
    for (uint32_t i = 0; i < relations->Count && i < capacity; ++i) listed.push_back(relations->Objects[i]);
    pool_free(relations);
  } else if (!nt_success(result.Status)) {
    return;  // a failed query changes nothing
  }
  std::vector<WdmChild> gone;
  std::vector<DEVICE_OBJECT*> added;
  {
    std::lock_guard lock(state->lock);
    for (auto it = state->children.begin(); it != state->children.end();) {
      if (std::find(listed.begin(), listed.end(), it->pdo) == listed.end()) {
        gone.push_back(std::move(*it));
        it = state->children.erase(it);
      } else {
        ++it;
      }
    }
    for (DEVICE_OBJECT* pdo : listed) {
      const bool known = std::any_of(state->children.begin(), state->children.end(),
                                     [&](const WdmChild& c) { return c.pdo == pdo; });
      if (!known && std::find(added.begin(), added.end(), pdo) == added.end()) added.push_back(pdo);
    }
  }
  for (auto& child : gone) {
    retire(child);
    // A started device that disappears was surprise-removed; then it is removed.
    if (!child.removed) send_pnp(child.pdo, IRP_MN_SURPRISE_REMOVAL);
    send_pnp(child.pdo, IRP_MN_REMOVE_DEVICE);
    forget_nodes(state, child);
  }
  for (DEVICE_OBJECT* pdo : added) add_child(state, pdo);
  for (DEVICE_OBJECT* pdo : listed) ob_dereference(pdo);
}

void eject_child(WdmState* state, DEVICE_OBJECT* pdo) {
  WdmChild child;
  {
    std::lock_guard lock(state->lock);
    auto it = std::find_if(state->children.begin(), state->children.end(),
                           [&](const WdmChild& c) { return c.pdo == pdo && !c.removed; });
    if (it == state->children.end()) return;
    it->removed = true;
    child = *it;
  }
  if (!nt_success(send_pnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE).Status)) {
    send_pnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
    std::lock_guard lock(state->lock);
    for (auto& c : state->children)
      if (c.pdo == pdo) c.removed = false;
    return;
  }
  retire(child);
  send_pnp(pdo, IRP_MN_REMOVE_DEVICE);
  send_pnp(pdo, IRP_MN_EJECT);
  // The bus tells what is left once the device is out; the ejected device
  // goes with its node when the bus no longer reports it.
  enumerate_bus(state);
}

// Everything below the bus goes, children first, as a system shutting down the device does.
void remove_everything(WdmState* state) {
  std::vector<WdmChild> children;
  {
    std::lock_guard lock(state->lock);
    children.swap(state->children);
  }
  for (auto& child : children) {
    retire(child);
    if (!child.removed) {
      send_pnp(child.pdo, IRP_MN_QUERY_REMOVE_DEVICE);
      send_pnp(child.pdo, IRP_MN_REMOVE_DEVICE);
    }
    forget_nodes(state, child);
  }
  if (state->added) {
    send_pnp(state->top(), IRP_MN_QUERY_REMOVE_DEVICE);
    send_pnp(state->top(), IRP_MN_REMOVE_DEVICE);
    state->added = false;
  }
}

void send_power(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE power) {
  send_irp_and_wait(device, [&](HostIrp&, IO_STACK_LOCATION& location) {
    location.MajorFunction = IRP_MJ_POWER;
    location.MinorFunction = IRP_MN_SET_POWER;
    location.Parameters.Power.Type = type;
    location.Parameters.Power.State = power;
  });
}

bool bytes_of_hex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    bytes->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

}  // namespace

// --- the host side ------------------------------------------------------------------------

WdmDriverHost::WdmDriverHost(HostServices services, std::string instance_id, std::string module_path)
    : state_(std::make_unique<WdmState>(std::move(services), std::move(instance_id), std::move(module_path))) {
  state_->target = this;
  std::lock_guard lock(g_states_lock);
  live_states().push_back(state_.get());
}

WdmDriverHost::~WdmDriverHost() {
  stop();
  std::lock_guard lock(g_states_lock);
  std::erase(live_states(), state_.get());
}

NtStatus WdmDriverHost::start() {
  WdmState& s = *state_;
  s.module = dlopen(s.module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (s.module == nullptr) {
    host_trace(std::string("cannot load driver: ") + dlerror());
    return STATUS_NO_SUCH_DEVICE;
  }
  auto entry = reinterpret_cast<PFN_WDM_DRIVER_ENTRY>(dlsym(s.module, kWdmDriverEntryName));
  if (entry == nullptr) return STATUS_NO_SUCH_DEVICE;
  s.driver.HostReserved = &s;
  s.root_driver.HostReserved = &s;
  for (auto& dispatch : s.root_driver.MajorFunction) dispatch = root_dispatch;
  const std::string service = std::filesystem::path(s.module_path).stem().string();
  const std::u16string registry =
      text::utf8_to_utf16("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\" + service);
  NtStatus status = entry(&kFramework, &s.driver, registry.c_str());
  if (!nt_success(status)) return status;
  if (s.driver.AddDevice == nullptr) return STATUS_UNSUCCESSFUL;

  s.root_pdo = create_device(&s, &s.root_driver, 0, 0, 0);
  s.root_pdo->object.Flags &= ~DO_DEVICE_INITIALIZING;
  status = s.driver.AddDevice(&s.driver, &s.root_pdo->object);
  if (!nt_success(status)) return status;
  if (stack_top(s.root_pdo) == s.root_pdo) return STATUS_UNSUCCESSFUL;  // nothing attached
  s.added = true;
  s.worker.start();
  const IO_STATUS_BLOCK started = send_pnp(s.top(), IRP_MN_START_DEVICE);
  return started.Status;
}

void WdmDriverHost::stop() {
  WdmState& s = *state_;
  // Handles end first: their threads may be inside the driver.
  std::vector<Endpoint*> endpoints;
  {
    std::lock_guard lock(s.lock);
    for (auto& entry : s.interfaces) endpoints.push_back(entry.endpoint.get());
  }
  for (auto* endpoint : endpoints) endpoint->stop();
  // Queued enumerations run out, then nothing more is queued.
  s.worker.stop();
  if (s.added) remove_everything(&s);
  if (s.module != nullptr) {
    if (s.driver.DriverUnload != nullptr) s.driver.DriverUnload(&s.driver);
    s.driver.DriverUnload = nullptr;
  }
  {
    std::lock_guard lock(s.lock);
    s.interfaces.clear();
    s.children.clear();
  }
  free_devices(&s);
  s.root_pdo = nullptr;
  if (s.module != nullptr) {
    dlclose(s.module);
    s.module = nullptr;
  }
}

NtStatus WdmDriverHost::power_cycle() {
  WdmState& s = *state_;
  if (!s.added) return STATUS_NO_SUCH_DEVICE;
  std::vector<std::pair<DEVICE_OBJECT*, std::shared_ptr<HidClassPlayer>>> children;
  {
    std::lock_guard lock(s.lock);
    for (const auto& c : s.children)
      if (!c.removed) children.emplace_back(c.pdo, c.player);
  }
  POWER_STATE power{};
  power.SystemState = PowerSystemSleeping3;
  for (auto& [pdo, player] : children) send_power(pdo, SystemPowerState, power);
  power.SystemState = PowerSystemWorking;
  for (auto& [pdo, player] : children) {
    send_power(pdo, SystemPowerState, power);
    if (player) player->arm();
  }
  return STATUS_SUCCESS;
}

NtStatus WdmDriverHost::on_create(Connection&) {
  if (!state_->added) return STATUS_NO_SUCH_DEVICE;
  return send_irp_and_wait(state_->top(), [](HostIrp&, IO_STACK_LOCATION& l) { l.MajorFunction = IRP_MJ_CREATE; })
      .Status;
}

void WdmDriverHost::on_close(Connection&) {
  if (!state_->added) return;
  send_irp_and_wait(state_->top(), [](HostIrp&, IO_STACK_LOCATION& l) { l.MajorFunction = IRP_MJ_CLOSE; });
}

void WdmDriverHost::on_io_control(const std::shared_ptr<IoRequest>& request) {
  WdmState& s = *state_;
  if (!s.added) {
    request->complete(STATUS_NO_SUCH_DEVICE, 0);
    return;
  }
  HostDevice* top = stack_top(s.root_pdo);
  HostIrp* irp = irp_allocate(stack_depth(top));
  auto& input = request->input();
  const uint32_t output_length = static_cast<uint32_t>(request->output().size());
  // METHOD_BUFFERED: one buffer holds the input and then the output.
  irp->system_buffer.assign(std::max<size_t>(input.size(), output_length), 0);
  std::copy(input.begin(), input.end(), irp->system_buffer.begin());
  irp->irp.AssociatedIrp.SystemBuffer = irp->system_buffer.empty() ? nullptr : irp->system_buffer.data();
  irp->irp.RequestorMode = UserMode;
  irp->irp.RequestorUid = request->requestor_uid();
  irp->irp.IoStatus.Status = STATUS_SUCCESS;
  IO_STACK_LOCATION* location = irp_next_location(irp);
  location->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  location->Parameters.DeviceIoControl.IoControlCode = request->control_code();
  location->Parameters.DeviceIoControl.InputBufferLength = static_cast<uint32_t>(input.size());
  location->Parameters.DeviceIoControl.OutputBufferLength = output_length;
  irp->done = [request](HostIrp& finished) {
    const NtStatus status = finished.irp.IoStatus.Status;
    uint32_t information = 0;
    if (nt_success(status)) {
      auto& output = request->output();
      information = static_cast<uint32_t>(std::min<uintptr_t>(finished.irp.IoStatus.Information, output.size()));
      std::copy_n(finished.system_buffer.begin(), information, output.begin());
    }
    request->complete(status, information);
  };
  send_irp(&top->object, irp);
}

std::string WdmDriverHost::hid_records() const {
  std::vector<std::shared_ptr<HidClassPlayer>> players;
  {
    std::lock_guard lock(state_->lock);
    for (const auto& c : state_->children)
      if (c.player && !c.removed) players.push_back(c.player);
  }
  std::string text;
  for (const auto& player : players) text += player->records_text();
  return text;
}

NtStatus WdmDriverHost::set_hid_reading(const std::string& command) {
  unsigned serial = 0;
  unsigned reading = 0;
  if (std::sscanf(command.c_str(), "%u %u", &serial, &reading) != 2 || serial > 99) return STATUS_INVALID_PARAMETER;
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "\\%02u", serial);
  // Run on the PnP thread, so it never races with the child's removal.
  auto done = std::make_shared<std::promise<NtStatus>>();
  auto answer = done->get_future();
  WdmState* state = state_.get();
  const std::string wanted = suffix;
  const bool posted = state->worker.post([state, wanted, reading, done] {
    std::shared_ptr<HidClassPlayer> player;
    {
      std::lock_guard lock(state->lock);
      for (const auto& c : state->children) {
        const auto& id = c.usb_instance;
        if (c.player && !c.removed && id.size() >= wanted.size() &&
            id.compare(id.size() - wanted.size(), wanted.size(), wanted) == 0)
          player = c.player;
      }
    }
    if (player) player->set_reading(reading != 0);
    done->set_value(player ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE);
  });
  if (!posted) return STATUS_NO_SUCH_DEVICE;
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return STATUS_IO_TIMEOUT;
  return answer.get();
}

std::string WdmDriverHost::wmi_request(const std::string& command) {
  std::istringstream in(command);
  unsigned minor = 0;
  unsigned item = 0;
  uint32_t size = 0;
  std::string guid_text;
  std::string data_text;
  in >> minor >> guid_text >> item >> size;
  in >> data_text;
  const auto guid = platform::guid_from_string(guid_text);
  std::vector<uint8_t> data;
  if (!in.eof() || !guid || minor > 0xFF || size > 4096 || !bytes_of_hex(data_text, &data) || data.size() > size)
    return "error";
  DEVICE_OBJECT* provider = nullptr;
  {
    std::lock_guard lock(state_->lock);
    provider = state_->wmi_device;
  }
  if (provider == nullptr || !state_->added) return "unregistered";
  data.resize(size);
  const IO_STATUS_BLOCK result = send_irp_and_wait(state_->top(), [&](HostIrp&, IO_STACK_LOCATION& l) {
    l.MajorFunction = IRP_MJ_SYSTEM_CONTROL;
    l.MinorFunction = static_cast<uint8_t>(minor);
    l.Parameters.WMI.ProviderId = reinterpret_cast<uintptr_t>(provider);
    l.Parameters.WMI.DataPath = const_cast<platform::Guid*>(&*guid);
    l.Parameters.WMI.BufferSize = size;
    l.Parameters.WMI.Buffer = data.empty() ? nullptr : data.data();
    l.Parameters.WMI.DataItemId = item;
  });
  char head[64];
  std::snprintf(head, sizeof head, "%08X %lu ", static_cast<uint32_t>(result.Status),
                static_cast<unsigned long>(result.Information));
  const size_t shown = nt_success(result.Status) ? std::min<size_t>(result.Information, data.size()) : 0;
  return head + hex_text(data.data(), shown);
}

}  // namespace tvlx::host
