// The framework half of the host's WDM side: IRP mechanics, device objects
// and stacks, device interfaces, power, WMI and the executive calls, as the
// table a bus driver module gets.
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/text.h"
#include "platform/host/wdm_internal.h"
#include "platform/host_paths.h"

namespace tvlx::host {
namespace wdm_detail {


// Executive objects: their state sits in the driver's memory, guarded here.
std::mutex g_exec_lock;
std::condition_variable g_exec_signal;

// Symbolic links of every bus in this process, to the state that owns them.
std::mutex g_links_lock;
std::map<std::u16string, WdmState*> g_links;

DEVICE_OBJECT* top_of_stack(DEVICE_OBJECT* d) {
  for (int i = 0; d != nullptr && i < 16; ++i) {
    WdmDevice* w = device_of(d);
    if (w == nullptr || w->upper == nullptr) return d;
    d = w->upper;
  }
  return d;
}

// --- IRP mechanics ------------------------------------------------------------

NtStatus root_device_dispatch(IRP* irp);

void io_complete_request(IRP* irp, uint8_t) {
  HostIrp* h = host_irp(irp);
  if (h == nullptr) return;
  while (h->current >= 0) {
    const int location = h->current;
    h->current = location - 1;
    irp->PendingReturned = h->pending[location];
    if (PIO_COMPLETION_ROUTINE routine = h->routine[location]) {
      h->routine[location] = nullptr;
      DEVICE_OBJECT* caller = location > 0 ? h->stack[location - 1].DeviceObject : nullptr;
      if (routine(caller, irp, h->context[location]) == STATUS_MORE_PROCESSING_REQUIRED) return;
    }
  }
  auto finished = std::move(h->finished);
  if (finished) finished(h);
  else delete h;
}

NtStatus io_call_driver(DEVICE_OBJECT* device, IRP* irp) {
  HostIrp* h = host_irp(irp);
  WdmDevice* target = device_of(device);
  if (h == nullptr || target == nullptr) return STATUS_INVALID_PARAMETER;
  if (h->current + 1 >= kStackSize) {
    irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    io_complete_request(irp, 0);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ++h->current;
  h->stack[h->current].DeviceObject = device;
  h->pending[h->current] = false;
  if (target->host_owned) return root_device_dispatch(irp);
  const uint8_t major = h->stack[h->current].MajorFunction;
  PDRIVER_DISPATCH dispatch = major <= IRP_MJ_MAXIMUM_FUNCTION ? device->DriverObject->MajorFunction[major] : nullptr;
  if (dispatch == nullptr || target->deleted) {
    irp->IoStatus.Status = target->deleted ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_DEVICE_REQUEST;
    io_complete_request(irp, 0);
    return irp->IoStatus.Status;
  }
  return dispatch(device, irp);
}

IO_STACK_LOCATION* current_location(IRP* irp) {
  HostIrp* h = host_irp(irp);
  return (h != nullptr && h->current >= 0) ? &h->stack[h->current] : nullptr;
}

IO_STACK_LOCATION* next_location(IRP* irp) {
  HostIrp* h = host_irp(irp);
  return (h != nullptr && h->current + 1 < kStackSize) ? &h->stack[h->current + 1] : nullptr;
}

void skip_current_location(IRP* irp) {
  if (HostIrp* h = host_irp(irp)) --h->current;
}

void copy_current_to_next(IRP* irp) {
  HostIrp* h = host_irp(irp);
  if (h == nullptr || h->current < 0 || h->current + 1 >= kStackSize) return;
  h->stack[h->current + 1] = h->stack[h->current];
  h->routine[h->current + 1] = nullptr;
}

void set_completion_routine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context, bool, bool, bool) {
  HostIrp* h = host_irp(irp);
  if (h == nullptr || h->current + 1 >= kStackSize) return;
  h->routine[h->current + 1] = routine;
  h->context[h->current + 1] = context;
}

void mark_pending(IRP* irp) {
  HostIrp* h = host_irp(irp);
  if (h != nullptr && h->current >= 0) h->pending[h->current] = true;
}

HostIrp* new_irp(uint8_t major, uint8_t minor) {
  auto* h = new HostIrp;
  h->irp.HostReserved = h;
  h->irp.IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
  h->irp.RequestorMode = KernelMode;
  h->stack[0].MajorFunction = major;
  h->stack[0].MinorFunction = minor;
  return h;
}

NtStatus send_and_wait(DEVICE_OBJECT* device, HostIrp* h, uintptr_t* information,
                       std::function<void(HostIrp*)> inspect) {
  struct Done {
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    NtStatus status = STATUS_UNSUCCESSFUL;
    uintptr_t information = 0;
  };
  auto done = std::make_shared<Done>();
  auto shared_inspect = std::make_shared<std::function<void(HostIrp*)>>(std::move(inspect));
  h->finished = [done, shared_inspect](HostIrp* finished) {
    std::unique_lock lock(done->lock);
    done->status = finished->irp.IoStatus.Status;
    done->information = finished->irp.IoStatus.Information;
    // Nobody looks any more once the wait gave up.
    if (*shared_inspect && !done->done) (*shared_inspect)(finished);
    done->done = true;
    lock.unlock();
    done->signal.notify_all();
    delete finished;
  };
  io_call_driver(device, &h->irp);
  std::unique_lock lock(done->lock);
  if (!done->signal.wait_for(lock, kSyncWait, [&] { return done->done; })) {
    done->done = true;
    return STATUS_IO_TIMEOUT;
  }
  if (information != nullptr) *information = done->information;
  return done->status;
}

// The root device's physical device object, as the root bus answers for it.
NtStatus root_device_dispatch(IRP* irp) {
  IO_STACK_LOCATION* s = current_location(irp);
  switch (s->MajorFunction) {
    case IRP_MJ_PNP:
      switch (s->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
          irp->IoStatus.Status = STATUS_SUCCESS;
          break;
        case IRP_MN_QUERY_CAPABILITIES: {
          DEVICE_CAPABILITIES* caps = s->Parameters.DeviceCapabilities.Capabilities;
          if (caps == nullptr || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES)) {
            irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
            break;
          }
          for (auto& state : caps->DeviceState) state = PowerDeviceD3;
          caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
          caps->SystemWake = PowerSystemUnspecified;
          caps->DeviceWake = PowerDeviceUnspecified;
          irp->IoStatus.Status = STATUS_SUCCESS;
          break;
        }
        default:
          break;  // the status stays as the requester set it
      }
      break;
    case IRP_MJ_POWER:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MJ_SYSTEM_CONTROL:
      break;
    default:
      irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  }
  const NtStatus status = irp->IoStatus.Status;
  io_complete_request(irp, 0);
  return status;
}

// --- devices and stacks ---------------------------------------------------------

WdmState* state_of_driver(DRIVER_OBJECT* driver) {
  return driver != nullptr ? static_cast<WdmState*>(driver->HostReserved) : nullptr;
}

NtStatus create_device(DRIVER_OBJECT* driver, uint32_t extension_size, uint32_t device_type, uint32_t characteristics,
                       DEVICE_OBJECT** out) {
  WdmState* state = state_of_driver(driver);
  if (state == nullptr || out == nullptr || extension_size > (1u << 20)) return STATUS_INVALID_PARAMETER;
  auto device = std::make_unique<WdmDevice>();
  device->state = state;
  if (extension_size != 0) {
    device->extension = ::operator new(extension_size, std::align_val_t{16});
    std::memset(device->extension, 0, extension_size);
  }
  device->object.DriverObject = driver;
  device->object.DeviceExtension = device->extension;
  device->object.Flags = DO_DEVICE_INITIALIZING;
  device->object.Characteristics = characteristics;
  device->object.DeviceType = device_type;
  device->object.HostReserved = device.get();
  *out = &device->object;
  std::lock_guard lock(state->devices_lock);
  state->devices.push_back(std::move(device));
  return STATUS_SUCCESS;
}

NtStatus io_create_device(DRIVER_OBJECT* driver, uint32_t extension_size, const char16_t*, uint32_t device_type,
                          uint32_t characteristics, bool, DEVICE_OBJECT** device) {
  return create_device(driver, extension_size, device_type, characteristics, device);
}

NtStatus io_create_device_secure(DRIVER_OBJECT* driver, uint32_t extension_size, const char16_t*,
                                 uint32_t device_type, uint32_t characteristics, bool, const char16_t*,
                                 const platform::Guid*, DEVICE_OBJECT** device) {
  return create_device(driver, extension_size, device_type, characteristics, device);
}

// The memory stays until the driver is unloaded, so a late reference is harmless.
void io_delete_device(DEVICE_OBJECT* device) {
  if (WdmDevice* d = device_of(device)) d->deleted = true;
}

DEVICE_OBJECT* io_attach(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
  DEVICE_OBJECT* top = top_of_stack(target);
  WdmDevice* s = device_of(source);
  WdmDevice* t = device_of(top);
  if (s == nullptr || t == nullptr) return nullptr;
  t->upper = source;
  s->lower = top;
  return top;
}

void io_detach(DEVICE_OBJECT* lower) {
  WdmDevice* l = device_of(lower);
  if (l == nullptr || l->upper == nullptr) return;
  if (WdmDevice* u = device_of(l->upper)) u->lower = nullptr;
  l->upper = nullptr;
}

char16_t* pool_string(const std::u16string& text) {
  auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = u'\0';
  return copy;
}

NtStatus io_register_interface(DEVICE_OBJECT* physical_device, const platform::Guid* interface_class,
                               char16_t** symbolic_link) {
  WdmDevice* pdo = device_of(physical_device);
  if (pdo == nullptr || interface_class == nullptr || symbolic_link == nullptr) return STATUS_INVALID_PARAMETER;
  WdmState* state = pdo->state;
  const std::string path = interface_socket_path(state->services.root, *interface_class, state->instance_id);
  if (!platform::fits_socket_path(path)) return platform::STATUS_OBJECT_NAME_NOT_FOUND;
  const std::u16string link = text::utf8_to_utf16(path);
  {
    std::lock_guard lock(state->devices_lock);
    const bool known = std::any_of(state->interfaces.begin(), state->interfaces.end(),
                                   [&](const Interface& i) { return i.link == link; });
    if (!known) {
      Interface entry;
      entry.link = link;
      entry.device = top_of_stack(physical_device);
      entry.target = std::make_unique<InterfaceTarget>(state, physical_device);
      entry.endpoint = std::make_unique<Endpoint>(path, entry.target.get());
      state->interfaces.push_back(std::move(entry));
    }
  }
  {
    std::lock_guard lock(g_links_lock);
    g_links[link] = state;
  }
  *symbolic_link = pool_string(link);
  return *symbolic_link != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NtStatus io_set_interface_state(const char16_t* symbolic_link, bool enable) {
  if (symbolic_link == nullptr) return STATUS_INVALID_PARAMETER;
  const std::u16string link(symbolic_link);
  WdmState* state = nullptr;
  {
    std::lock_guard lock(g_links_lock);
    const auto it = g_links.find(link);
    if (it != g_links.end()) state = it->second;
  }
  if (state == nullptr) return platform::STATUS_OBJECT_NAME_NOT_FOUND;
  std::lock_guard lock(state->devices_lock);
  for (auto& entry : state->interfaces) {
    if (entry.link != link) continue;
    if (enable) {
      const std::string path = text::utf16_to_utf8(link);
      platform::create_private_folder(path.substr(0, path.rfind('/')));
      return entry.endpoint->start_listening() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    entry.endpoint->stop_listening();
    return STATUS_SUCCESS;
  }
  return platform::STATUS_OBJECT_NAME_NOT_FOUND;
}


void io_invalidate_relations(DEVICE_OBJECT* physical_device, DEVICE_RELATION_TYPE type) {
  WdmDevice* pdo = device_of(physical_device);
  if (pdo == nullptr || type != BusRelations) return;
  WdmState* state = pdo->state;
  state->post([state] { enumerate_bus(state); });
}

void io_request_eject(DEVICE_OBJECT* physical_device) {
  WdmDevice* pdo = device_of(physical_device);
  if (pdo == nullptr) return;
  WdmState* state = pdo->state;
  state->post([state, physical_device] { eject_child(state, physical_device); });
}

void ob_reference(DEVICE_OBJECT*) {}
void ob_dereference(DEVICE_OBJECT*) {}

IRP* io_build_pnp_irp(DEVICE_OBJECT* target, uint8_t minor, KEVENT* done, IO_STATUS_BLOCK* status) {
  if (device_of(target) == nullptr) return nullptr;
  HostIrp* h = new_irp(IRP_MJ_PNP, minor);
  h->finished = [done, status](HostIrp* finished) {
    if (status != nullptr) *status = finished->irp.IoStatus;
    if (done != nullptr) {
      {
        std::lock_guard lock(g_exec_lock);
        done->Signaled = 1;
      }
      g_exec_signal.notify_all();
    }
    delete finished;
  };
  return &h->irp;
}

// --- power and WMI -------------------------------------------------------------------

POWER_STATE po_set_power_state(DEVICE_OBJECT*, POWER_STATE_TYPE, POWER_STATE state) { return state; }
void po_start_next(IRP*) {}

NtStatus wmi_registration(DEVICE_OBJECT* device, uint32_t) {
  return device_of(device) != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// The host sends no WMI requests; one that arrives is not WMI's.
NtStatus wmi_system_control(WMILIB_CONTEXT*, DEVICE_OBJECT*, IRP* irp, SYSCTL_IRP_DISPOSITION* disposition) {
  if (disposition != nullptr) *disposition = IrpNotWmi;
  return irp != nullptr ? irp->IoStatus.Status : STATUS_INVALID_PARAMETER;
}

NtStatus wmi_complete(DEVICE_OBJECT*, IRP* irp, NtStatus status, uint32_t used, uint8_t boost) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = used;
  io_complete_request(irp, boost);
  return status;
}

// --- executive -------------------------------------------------------------------------

void* pool_allocate(POOL_TYPE, size_t bytes, uint32_t) { return std::malloc(bytes == 0 ? 1 : bytes); }
void pool_free(void* memory) { std::free(memory); }

void lock_init(int32_t* owned) {
  std::lock_guard lock(g_exec_lock);
  *owned = 0;
}
void lock_acquire(int32_t* owned) {
  std::unique_lock lock(g_exec_lock);
  g_exec_signal.wait(lock, [&] { return *owned == 0; });
  *owned = 1;
}
void lock_release(int32_t* owned) {
  {
    std::lock_guard lock(g_exec_lock);
    *owned = 0;
  }
  g_exec_signal.notify_all();
}

void fast_mutex_init(FAST_MUTEX* m) { lock_init(&m->Owned); }
void fast_mutex_acquire(FAST_MUTEX* m) { lock_acquire(&m->Owned); }
void fast_mutex_release(FAST_MUTEX* m) { lock_release(&m->Owned); }
void spin_init(KSPIN_LOCK* l) { lock_init(&l->Owned); }
void spin_acquire(KSPIN_LOCK* l, KIRQL* old) {
  if (old != nullptr) *old = 0;
  lock_acquire(&l->Owned);
}
void spin_release(KSPIN_LOCK* l, KIRQL) { lock_release(&l->Owned); }

void event_init(KEVENT* event, EVENT_TYPE type, bool state) {
  std::lock_guard lock(g_exec_lock);
  event->Type = type;
  event->Signaled = state ? 1 : 0;
}
int32_t event_set(KEVENT* event, int32_t, bool) {
  int32_t previous;
  {
    std::lock_guard lock(g_exec_lock);
    previous = event->Signaled;
    event->Signaled = 1;
  }
  g_exec_signal.notify_all();
  return previous;
}
void event_clear(KEVENT* event) {
  std::lock_guard lock(g_exec_lock);
  event->Signaled = 0;
}
NtStatus event_wait(KEVENT* event) {
  std::unique_lock lock(g_exec_lock);
  g_exec_signal.wait(lock, [&] { return event->Signaled != 0; });
  if (event->Type == SynchronizationEvent) event->Signaled = 0;
  return STATUS_SUCCESS;
}

NtStatus rtl_get_version(RTL_OSVERSIONINFOW* version) {
  if (version == nullptr) return STATUS_INVALID_PARAMETER;
  version->dwMajorVersion = 10;
  version->dwMinorVersion = 0;
  version->dwBuildNumber = 22631;
  version->dwPlatformId = 2;
  version->szCSDVersion[0] = u'\0';
  if (version->dwOSVersionInfoSize >= sizeof(RTL_OSVERSIONINFOEXW)) {
    auto* extended = reinterpret_cast<RTL_OSVERSIONINFOEXW*>(version);
    extended->wServicePackMajor = 0;
    extended->wServicePackMinor = 0;
    extended->wSuiteMask = 0;
    extended->wProductType = 1;
  }
  return STATUS_SUCCESS;
}

void* system_routine(const char16_t*) { return nullptr; }
void* hal_get_adapter(void*, uint32_t* map_registers) {
  if (map_registers != nullptr) *map_registers = 0;
  return nullptr;
}
uint32_t hal_bus_data(uint32_t, uint32_t, uint32_t, void*, uint32_t) { return 0; }
void dbg_print(const char* text) {
  if (text != nullptr) host_trace(text);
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
    current_location,
    skip_current_location,
    copy_current_to_next,
    set_completion_routine,
    io_call_driver,
    io_complete_request,
    mark_pending,
    next_location,
    io_build_pnp_irp,
    po_set_power_state,
    po_start_next,
    io_call_driver,
    wmi_registration,
    wmi_system_control,
    wmi_complete,
    pool_allocate,
    pool_free,
    fast_mutex_init,
    fast_mutex_acquire,
    fast_mutex_release,
    spin_init,
    spin_acquire,
    spin_release,
    event_init,
    event_set,
    event_clear,
    event_wait,
    rtl_get_version,
    system_routine,
    hal_get_adapter,
    hal_bus_data,
    hal_bus_data,
    dbg_print,
};


const WDM_FRAMEWORK& wdm_framework() { return kFramework; }

void forget_links(WdmState* state) {
  std::lock_guard lock(g_links_lock);
  std::erase_if(g_links, [state](const auto& entry) { return entry.second == state; });
}

}  // namespace wdm_detail
}  // namespace tvlx::host
