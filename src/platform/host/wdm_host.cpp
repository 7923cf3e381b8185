#include "platform/host/wdm_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/host/hid_report_size.h"
#include "platform/host/io_request.h"
#include "platform/host/wdm_layer.h"
#include "platform/host_paths.h"

namespace tvlx::host {

using namespace tvlx::wdm;
using platform::nt_success;
using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_IO_TIMEOUT;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;

namespace wdm_objects {

constexpr int kStackSize = 8;
constexpr size_t kTransferBytes = 64;
constexpr size_t kMaxReportsKept = 256;
constexpr size_t kMaxIdChars = 2048;
// How long the host waits for a Plug and Play or descriptor request.
constexpr auto kSyncWait = std::chrono::seconds(10);

struct HostIrp {
  IRP irp{};
  IO_STACK_LOCATION stack[kStackSize]{};
  PIO_COMPLETION_ROUTINE routine[kStackSize]{};
  void* context[kStackSize]{};
  bool pending[kStackSize]{};
  int current = -1;
  // Runs once the IRP is complete at the top; it deletes the IRP.
  std::function<void(HostIrp*)> finished;
  std::vector<uint8_t> buffer;
  URB urb{};
};

HostIrp* host_irp(IRP* irp) { return irp != nullptr ? static_cast<HostIrp*>(irp->HostReserved) : nullptr; }

struct WdmDevice {
  ~WdmDevice() { ::operator delete(extension, std::align_val_t{16}); }
  DEVICE_OBJECT object{};
  WdmState* state = nullptr;
  void* extension = nullptr;
  DEVICE_OBJECT* lower = nullptr;
  DEVICE_OBJECT* upper = nullptr;
  bool host_owned = false;
  bool deleted = false;
};

WdmDevice* device_of(DEVICE_OBJECT* d) { return d != nullptr ? static_cast<WdmDevice*>(d->HostReserved) : nullptr; }

DEVICE_OBJECT* top_of_stack(DEVICE_OBJECT* d) {
  for (int i = 0; d != nullptr && i < 16; ++i) {
    WdmDevice* w = device_of(d);
    if (w == nullptr || w->upper == nullptr) return d;
    d = w->upper;
  }
  return d;
}

// Executive objects: their state sits in the driver's memory, guarded here.
std::mutex g_exec_lock;
std::condition_variable g_exec_signal;

struct ChildInfo {
  DEVICE_OBJECT* pdo = nullptr;
  std::string node_id;
  std::string hid_node_id;
  void* pipe = nullptr;
  size_t report_length = 0;
  std::vector<uint8_t> device_descriptor;
  std::vector<uint8_t> configuration;
  std::vector<uint8_t> report_descriptor;
  int armed = 0;
  bool gone = false;
};

// Serves one device interface of the bus.
class InterfaceTarget : public EndpointTarget {
 public:
  InterfaceTarget(WdmState* state, DEVICE_OBJECT* device) : state_(state), device_(device) {}
  NtStatus on_create(Connection& connection) override;
  void on_io_control(const std::shared_ptr<IoRequest>& request) override;
  void on_close(Connection& connection) override;

 private:
  WdmState* state_;
  DEVICE_OBJECT* device_;
};

struct Interface {
  std::u16string link;
  DEVICE_OBJECT* device = nullptr;
  std::unique_ptr<InterfaceTarget> target;
  std::unique_ptr<Endpoint> endpoint;
};

}  // namespace wdm_objects

using namespace wdm_objects;

struct WdmState {
  HostServices services;
  std::string instance_id;
  std::string service;
  std::string module_path;
  void* module = nullptr;
  DRIVER_OBJECT driver{};
  DRIVER_OBJECT root_driver{};  // the host's own, for the root device
  std::u16string registry_path;
  std::mutex devices_lock;
  std::vector<std::unique_ptr<WdmDevice>> devices;
  std::vector<Interface> interfaces;
  DEVICE_OBJECT* root_pdo = nullptr;
  std::atomic<bool> stopping{false};
  bool started = false;

  std::mutex work_lock;
  std::condition_variable work_signal;
  std::deque<std::function<void()>> work;
  bool work_stop = false;
  std::thread worker;

  mutable std::mutex children_lock;
  std::vector<std::shared_ptr<ChildInfo>> children;
  std::deque<std::string> reports;  // "report\t<instance>\t<hex>"

  WdmState(HostServices s, std::string id, std::string svc, std::string path)
      : services(std::move(s)), instance_id(std::move(id)), service(std::move(svc)), module_path(std::move(path)) {}

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(work_lock);
      if (work_stop) return;
      work.push_back(std::move(task));
    }
    work_signal.notify_one();
  }

  void run_worker() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(work_lock);
        work_signal.wait(lock, [this] { return work_stop || !work.empty(); });
        if (work.empty()) return;
        task = std::move(work.front());
        work.pop_front();
      }
      task();
    }
  }
};

namespace {

// Symbolic links of every bus in this process, to the state that owns them.
std::mutex g_links_lock;
std::map<std::u16string, WdmState*> g_links;

// --- IRP mechanics ------------------------------------------------------------

NtStatus root_device_dispatch(IRP* irp);

NtStatus io_call_driver(DEVICE_OBJECT* device, IRP* irp);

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

// Sends an IRP the host made and waits (bounded) for it; the IRP is gone after.
NtStatus send_and_wait(DEVICE_OBJECT* device, HostIrp* h, uintptr_t* information = nullptr) {
  struct Done {
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
    NtStatus status = STATUS_UNSUCCESSFUL;
    uintptr_t information = 0;
  };
  auto done = std::make_shared<Done>();
  h->finished = [done](HostIrp* finished) {
    {
      std::lock_guard lock(done->lock);
      done->status = finished->irp.IoStatus.Status;
      done->information = finished->irp.IoStatus.Information;
      done->done = true;
    }
    done->signal.notify_all();
    delete finished;
  };
  io_call_driver(device, &h->irp);
  std::unique_lock lock(done->lock);
  if (!done->signal.wait_for(lock, kSyncWait, [&] { return done->done; })) return STATUS_IO_TIMEOUT;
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

void enumerate_bus(WdmState* state);
void eject_child(WdmState* state, DEVICE_OBJECT* pdo);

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

// --- the Plug and Play manager's side --------------------------------------------

std::string hex_of(const uint8_t* bytes, size_t length) {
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

NtStatus send_pnp(DEVICE_OBJECT* device, uint8_t minor) {
  return send_and_wait(top_of_stack(device), new_irp(IRP_MJ_PNP, minor));
}

// One USB request block to a child, as the HID class driver's miniport sends it.
NtStatus submit_urb(DEVICE_OBJECT* pdo, HostIrp* h) {
  h->stack[0].MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  h->stack[0].Parameters.Others.Argument1 = &h->urb;
  h->stack[0].Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  return send_and_wait(pdo, h);
}

std::vector<uint8_t> get_descriptor(DEVICE_OBJECT* pdo, uint16_t function, uint8_t type, uint32_t length) {
  HostIrp* h = new_irp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
  h->buffer.assign(length, 0);
  auto& request = h->urb.UrbControlDescriptorRequest;
  request.Hdr = {sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), function, 0, nullptr, 0};
  request.TransferBufferLength = length;
  request.TransferBuffer = h->buffer.data();
  request.DescriptorType = type;
  // The answer is read back once the IRP is done; keep the bytes out of it first.
  auto result = std::make_shared<std::vector<uint8_t>>();
  h->finished = nullptr;
  struct Done {
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  h->finished = [result, done](HostIrp* finished) {
    const auto& r = finished->urb.UrbControlDescriptorRequest;
    if (nt_success(finished->irp.IoStatus.Status)) {
      const size_t n = std::min<size_t>(r.TransferBufferLength, finished->buffer.size());
      result->assign(finished->buffer.begin(), finished->buffer.begin() + static_cast<long>(n));
    }
    {
      std::lock_guard lock(done->lock);
      done->done = true;
    }
    done->signal.notify_all();
    delete finished;
  };
  h->stack[0].Parameters.Others.Argument1 = &h->urb;
  h->stack[0].Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  io_call_driver(pdo, &h->irp);
  std::unique_lock lock(done->lock);
  if (!done->signal.wait_for(lock, kSyncWait, [&] { return done->done; })) return {};
  return *result;
}

size_t hid_report_descriptor_length(const std::vector<uint8_t>& configuration) {
  for (size_t i = 0; i + 1 < configuration.size();) {
    const uint8_t length = configuration[i];
    if (length < 2 || i + length > configuration.size()) break;
    if (configuration[i + 1] == 0x21 && length >= 9) return configuration[i + 7] | (configuration[i + 8] << 8);
    i += length;
  }
  return 0;
}

void arm_transfer(WdmState* state, const std::shared_ptr<ChildInfo>& child);

void record_report(WdmState* state, const ChildInfo& child, const uint8_t* bytes, size_t length) {
  std::lock_guard lock(state->children_lock);
  state->reports.push_back("report\t" + child.node_id + "\t" + hex_of(bytes, length));
  while (state->reports.size() > kMaxReportsKept) state->reports.pop_front();
}

// An interrupt-in transfer left with the child until a report completes it.
void arm_transfer(WdmState* state, const std::shared_ptr<ChildInfo>& child) {
  {
    std::lock_guard lock(state->children_lock);
    if (child->gone || state->stopping) return;
    ++child->armed;
  }
  HostIrp* h = new_irp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
  h->buffer.assign(kTransferBytes, 0);
  auto& transfer = h->urb.UrbBulkOrInterruptTransfer;
  transfer.Hdr = {sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 0, nullptr, 0};
  transfer.PipeHandle = child->pipe;
  transfer.TransferFlags = 1;  // in, short transfers fine
  transfer.TransferBufferLength = static_cast<uint32_t>(h->buffer.size());
  transfer.TransferBuffer = h->buffer.data();
  h->stack[0].Parameters.Others.Argument1 = &h->urb;
  h->stack[0].Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  h->finished = [state, child](HostIrp* finished) {
    const bool delivered = nt_success(finished->irp.IoStatus.Status);
    if (delivered) {
      const auto& t = finished->urb.UrbBulkOrInterruptTransfer;
      size_t length = child->report_length != 0 ? child->report_length : t.TransferBufferLength;
      length = std::min(length, finished->buffer.size());
      record_report(state, *child, finished->buffer.data(), length);
    }
    bool again = false;
    {
      std::lock_guard lock(state->children_lock);
      --child->armed;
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
  if (child->device_descriptor.size() != 18) return false;
  const auto header =
      get_descriptor(pdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, 9);
  if (header.size() < 9) return false;
  const uint32_t total = std::min<uint32_t>(header[2] | (header[3] << 8), 255);
  child->configuration =
      get_descriptor(pdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, USB_CONFIGURATION_DESCRIPTOR_TYPE, total);
  const size_t report_length = hid_report_descriptor_length(child->configuration);
  if (report_length == 0 || report_length > 4096) return false;

  HostIrp* select = new_irp(IRP_MJ_INTERNAL_DEVICE_CONTROL, 0);
  select->buffer = child->configuration;
  auto& configuration = select->urb.UrbSelectConfiguration;
  configuration.Hdr = {sizeof(URB_SELECT_CONFIGURATION), URB_FUNCTION_SELECT_CONFIGURATION, 0, nullptr, 0};
  configuration.ConfigurationDescriptor = select->buffer.data();
  configuration.Interface.Length = sizeof(USBD_INTERFACE_INFORMATION);
  configuration.Interface.NumberOfPipes = 1;
  auto pipe = std::make_shared<void*>(nullptr);
  select->finished = nullptr;
  // The pipe handle comes back in the request block.
  {
    struct Done {
      std::mutex lock;
      std::condition_variable signal;
      bool done = false;
      NtStatus status = STATUS_UNSUCCESSFUL;
    };
    auto done = std::make_shared<Done>();
    select->finished = [done, pipe](HostIrp* finished) {
      *pipe = finished->urb.UrbSelectConfiguration.Interface.Pipes[0].PipeHandle;
      {
        std::lock_guard lock(done->lock);
        done->status = finished->irp.IoStatus.Status;
        done->done = true;
      }
      done->signal.notify_all();
      delete finished;
    };
    select->stack[0].Parameters.Others.Argument1 = &select->urb;
    select->stack[0].Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    io_call_driver(pdo, &select->irp);
    std::unique_lock lock(done->lock);
    if (!done->signal.wait_for(lock, kSyncWait, [&] { return done->done; }) || !nt_success(done->status))
      return false;
  }
  child->pipe = *pipe != nullptr ? *pipe : pdo;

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
  request.Value = 0x0301;
  submit_urb(pdo, feature);

  arm_transfer(state, child);
  arm_transfer(state, child);
  return true;
}

std::string hid_hardware_id(const std::vector<uint8_t>& device_descriptor) {
  char id[40];
  std::snprintf(id, sizeof id, "HID\\VID_%02X%02X&PID_%02X%02X", device_descriptor[9], device_descriptor[8],
                device_descriptor[11], device_descriptor[10]);
  return id;
}

void add_child(WdmState* state, DEVICE_OBJECT* pdo) {
  auto child = std::make_shared<ChildInfo>();
  child->pdo = pdo;
  const auto device_id = query_id(pdo, BusQueryDeviceID);
  const auto instance = query_id(pdo, BusQueryInstanceID);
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

void remove_child(WdmState* state, const std::shared_ptr<ChildInfo>& child, bool reported_missing) {
  {
    std::lock_guard lock(state->children_lock);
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
  if (state->stopping || state->root_pdo == nullptr) return;
  HostIrp* h = new_irp(IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS);
  h->stack[0].Parameters.QueryDeviceRelations.Type = BusRelations;
  uintptr_t information = 0;
  if (!nt_success(send_and_wait(top_of_stack(state->root_pdo), h, &information))) return;
  std::vector<DEVICE_OBJECT*> reported;
  if (auto* relations = reinterpret_cast<DEVICE_RELATIONS*>(information)) {
    for (uint32_t i = 0; i < relations->Count && i < 256; ++i) {
      WdmDevice* d = device_of(relations->Objects[i]);
      if (d != nullptr && d->state == state && !d->host_owned) reported.push_back(relations->Objects[i]);
    }
    std::free(relations);
  }
  std::vector<std::shared_ptr<ChildInfo>> known;
  {
    std::lock_guard lock(state->children_lock);
    known = state->children;
  }
  for (const auto& child : known)
    if (std::find(reported.begin(), reported.end(), child->pdo) == reported.end()) remove_child(state, child, true);
  for (DEVICE_OBJECT* pdo : reported) {
    const bool is_known = std::any_of(known.begin(), known.end(), [&](const auto& c) { return c->pdo == pdo; });
    if (!is_known) add_child(state, pdo);
  }
}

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

}  // namespace

NtStatus InterfaceTarget::on_create(Connection& connection) {
  if (state_->stopping) return STATUS_NO_SUCH_DEVICE;
  return send_file_irp(device_, IRP_MJ_CREATE, connection.peer_uid());
}

void InterfaceTarget::on_close(Connection& connection) {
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
  h->finished = [io](HostIrp* finished) {
    const NtStatus status = finished->irp.IoStatus.Status;
    const size_t n = std::min<size_t>(finished->irp.IoStatus.Information, io->output().size());
    if (nt_success(status)) std::copy(finished->buffer.begin(), finished->buffer.begin() + static_cast<long>(n),
                                      io->output().begin());
    io->complete(status, static_cast<uint32_t>(n));
    delete finished;
  };
  io_call_driver(top_of_stack(device_), &h->irp);
}

// --- the host side ----------------------------------------------------------------------

WdmDriverHost::WdmDriverHost(HostServices services, std::string instance_id, std::string service,
                             std::string module_path)
    : state_(std::make_unique<WdmState>(std::move(services), std::move(instance_id), std::move(service),
                                        std::move(module_path))) {}

WdmDriverHost::~WdmDriverHost() { stop(); }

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
  s.registry_path = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + text::utf8_to_utf16(s.service);
  NtStatus status = entry(&kFramework, &s.driver, s.registry_path.c_str());
  if (!nt_success(status)) return status;
  if (s.driver.AddDevice == nullptr) return STATUS_UNSUCCESSFUL;

  DEVICE_OBJECT* root = nullptr;
  status = create_device(&s.root_driver, 0, FILE_DEVICE_BUS_EXTENDER, 0, &root);
  if (!nt_success(status)) return status;
  device_of(root)->host_owned = true;
  root->Flags &= ~DO_DEVICE_INITIALIZING;
  s.root_pdo = root;

  s.worker = std::thread([&s] { s.run_worker(); });
  status = s.driver.AddDevice(&s.driver, root);
  if (!nt_success(status)) return status;
  status = send_pnp(root, IRP_MN_START_DEVICE);
  if (!nt_success(status)) return status;
  s.started = true;
  // After a start the system asks a bus for its children.
  WdmState* state = &s;
  s.post([state] { enumerate_bus(state); });
  return STATUS_SUCCESS;
}

NtStatus WdmDriverHost::power_cycle() { return STATUS_NOT_SUPPORTED; }

void WdmDriverHost::stop() {
  WdmState& s = *state_;
  if (s.module == nullptr) return;
  s.stopping = true;
  std::vector<Endpoint*> endpoints;
  {
    std::lock_guard lock(s.devices_lock);
    for (auto& entry : s.interfaces) endpoints.push_back(entry.endpoint.get());
  }
  for (auto* endpoint : endpoints) endpoint->stop();
  {
    std::lock_guard lock(s.work_lock);
    s.work_stop = true;
  }
  s.work_signal.notify_all();
  if (s.worker.joinable()) s.worker.join();

  std::vector<std::shared_ptr<ChildInfo>> children;
  {
    std::lock_guard lock(s.children_lock);
    children = s.children;
  }
  // Children go first (they stay with the bus, which destroys them on its removal).
  for (const auto& child : children) {
    {
      std::lock_guard lock(s.children_lock);
      child->gone = true;
    }
    send_and_wait(child->pdo, new_irp(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE));
    s.services.tree.remove(child->node_id);
  }
  if (s.root_pdo != nullptr && s.started) send_pnp(s.root_pdo, IRP_MN_REMOVE_DEVICE);
  {
    std::lock_guard lock(g_links_lock);
    for (auto& entry : s.interfaces) g_links.erase(entry.link);
  }
  if (s.driver.DriverUnload != nullptr) s.driver.DriverUnload(&s.driver);
  {
    std::lock_guard lock(s.devices_lock);
    s.interfaces.clear();
    s.devices.clear();
  }
  s.root_pdo = nullptr;
  dlclose(s.module);
  s.module = nullptr;
}

std::string WdmDriverHost::test_text() const {
  const WdmState& s = *state_;
  std::lock_guard lock(s.children_lock);
  std::string text;
  for (const auto& child : s.children) {
    text += "child\t" + child->node_id + "\t" + std::to_string(child->armed) + "\n";
    text += "descriptor\t" + child->node_id + "\tdevice\t" +
            hex_of(child->device_descriptor.data(), child->device_descriptor.size()) + "\n";
    text += "descriptor\t" + child->node_id + "\tconfiguration\t" +
            hex_of(child->configuration.data(), child->configuration.size()) + "\n";
    text += "descriptor\t" + child->node_id + "\treport\t" +
            hex_of(child->report_descriptor.data(), child->report_descriptor.size()) + "\n";
  }
  for (const auto& report : s.reports) text += report + "\n";
  return text;
}

NtStatus WdmDriverHost::on_create(Connection&) { return STATUS_INVALID_DEVICE_REQUEST; }

void WdmDriverHost::on_io_control(const std::shared_ptr<IoRequest>& request) {
  request->complete(STATUS_INVALID_DEVICE_REQUEST, 0);
}

}  // namespace tvlx::host
