/*
 * Loads a driver module, gives it a framework table and a root device made by the host, and turns
 * requests from connections into IRPs sent to the top of that device's stack. start() loads,
 * enters, adds and starts in that order; stop() first ends the threads that could still be inside
 * the module, then removes, unloads and frees. Control calls are asynchronous: the IRP is listed
 * in in_flight, its done callback unlists it and answers, and on_cancel finds it there under the
 * same lock. Create, close and WMI requests wait for their IRP instead. The table of entered
 * modules is shared by the hosts in the process; the rest lives in each host's WdmState.
 */
#include "platform/host/wdm_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "common/text/text.h"
#include "platform/host/io_request.h"
#include "platform/host/wdm_irp.h"
#include "platform/host/wdm_state.h"

namespace tvlx::host {

using namespace tvlx::wdm;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_IO_TIMEOUT;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_SUCCESS;
using platform::STATUS_UNSUCCESSFUL;
using platform::nt_success;

namespace {

// Appends one byte per two digits, so "0aff" adds 0x0A and 0xFF. Empty text succeeds and adds
// nothing. An odd length fails before anything is added, but a bad pair further on leaves the
// earlier bytes in the vector.
bool bytes_of_hex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    bytes->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// One loaded module serves every device of its driver, as one driver object
// does on Windows: DriverEntry runs when the first of them starts, and
// DriverUnload, with the check that the module gave back its pool, when the
// last one stops. The module's globals are shared between them, so a second
// DriverEntry or an early unload would break the devices still running.
struct LoadedDriver {
  // Hosts that entered and have not left; zero tells enter_driver that DriverEntry still has to
  // run.
  size_t devices = 0;
  DRIVER_OBJECT entry_points{};  // what DriverEntry filled in
};

// Held across DriverEntry and DriverUnload as well, so a second host of the same module waits
// until the entry points are complete. Neither call may lead back into enter_driver or
// leave_driver on the same thread.
std::mutex g_loaded_lock;
std::map<const void*, LoadedDriver>& loaded_drivers() {
  // Never deleted, so a host destroyed late in process exit still finds the map.
  static auto* drivers = new std::map<const void*, LoadedDriver>;
  return *drivers;
}

// Copies only the function pointers. HostReserved stays as it is, because it ties each driver
// object to its own host's WdmState.
void copy_entry_points(const DRIVER_OBJECT& from, DRIVER_OBJECT* to) {
  std::copy(std::begin(from.MajorFunction), std::end(from.MajorFunction), std::begin(to->MajorFunction));
  to->AddDevice = from.AddDevice;
  to->DriverUnload = from.DriverUnload;
}

// DriverEntry for the module's first device; the others get its entry points.
NtStatus enter_driver(WdmState& s, PFN_WDM_DRIVER_ENTRY entry, const char16_t* registry) {
  std::lock_guard lock(g_loaded_lock);
  // The first use of a module creates its entry here, with devices at 0.
  LoadedDriver& loaded = loaded_drivers()[s.module_base];
  if (loaded.devices == 0) {
    const NtStatus status = entry(&wdm_framework(), &s.driver, registry);
    if (!nt_success(status)) {
      // Drops the entry just created, so the next start runs DriverEntry afresh.
      loaded_drivers().erase(s.module_base);
      return status;
    }
    copy_entry_points(s.driver, &loaded.entry_points);
  } else {
    copy_entry_points(loaded.entry_points, &s.driver);
  }
  // Counted only after success, together with entered, so that leave_driver takes back exactly
  // what was added here.
  ++loaded.devices;
  s.entered = true;
  return STATUS_SUCCESS;
}

// The module's last device unloads the driver; what the module allocated it
// must have given back by then.
void leave_driver(WdmState& s) {
  if (!s.entered) return;
  // Cleared at once, so a repeated stop cannot lower the count twice.
  s.entered = false;
  std::lock_guard lock(g_loaded_lock);
  const auto it = loaded_drivers().find(s.module_base);
  // With two hosts, the first to leave takes the count from 2 to 1 and returns here; the second
  // takes it to 0 and goes on to unload.
  if (it == loaded_drivers().end() || --it->second.devices != 0) return;
  // Copied out because the erase destroys the entry.
  const DRIVER_OBJECT entry_points = it->second.entry_points;
  loaded_drivers().erase(it);
  if (entry_points.DriverUnload != nullptr) entry_points.DriverUnload(&s.driver);
  if (const size_t left = pool_blocks_of(s.module_base); left != 0)
    host_misuse("DriverUnload", std::to_string(left) + " pool block(s) never freed (ExFreePool)");
}

}  // namespace

// --- the host side ------------------------------------------------------------------------

WdmDriverHost::WdmDriverHost(HostServices services, std::string instance_id, std::string module_path)
    : state_(std::make_unique<WdmState>(std::move(services), std::move(instance_id), std::move(module_path))) {
  state_->target = this;
  register_state(state_.get());
}

WdmDriverHost::~WdmDriverHost() {
  // Stopping runs driver code, so the state stays registered until that is over.
  stop();
  unregister_state(state_.get());
}

// A failed start returns without undoing anything. stop() cleans up by looking at module, entered
// and added, which record how far it got.
NtStatus WdmDriverHost::start() {
  WdmState& s = *state_;
  // RTLD_NOW makes a missing symbol fail here and not in the middle of a later request. Opening
  // the same module again gives the same mapping, which is why its globals are shared between
  // hosts.
  s.module = dlopen(s.module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (s.module == nullptr) {
    host_trace(std::string("cannot load driver: ") + dlerror());
    return STATUS_NO_SUCH_DEVICE;
  }
  auto entry = reinterpret_cast<PFN_WDM_DRIVER_ENTRY>(dlsym(s.module, kWdmDriverEntryName));
  if (entry == nullptr) return STATUS_NO_SUCH_DEVICE;
  Dl_info info{};
  // The load address is the key under which hosts of one module find each other, and under which
  // its pool blocks are counted.
  if (dladdr(reinterpret_cast<void*>(entry), &info) != 0) s.module_base = info.dli_fbase;
  s.driver.HostReserved = &s;
  s.root_driver.HostReserved = &s;
  for (auto& dispatch : s.root_driver.MajorFunction) dispatch = root_dispatch;
  // A path ending in "foo.so" gives the service name "foo" and a key ending in "\Services\foo".
  const std::string service = std::filesystem::path(s.module_path).stem().string();
  const std::u16string registry =
      text::utf8_to_utf16("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\" + service);
  // The registry string lives only until start() returns, so a driver that needs it later must
  // copy it.
  NtStatus status = enter_driver(s, entry, registry.c_str());
  if (!nt_success(status)) return status;
  if (s.driver.AddDevice == nullptr) return STATUS_UNSUCCESSFUL;

  s.root_pdo = create_device(&s, &s.root_driver, 0, 0, 0);
  // On Windows a device with this flag set refuses attachment, and AddDevice attaches to this one.
  s.root_pdo->object.Flags &= ~DO_DEVICE_INITIALIZING;
  status = s.driver.AddDevice(&s.driver, &s.root_pdo->object);
  if (!nt_success(status)) return status;
  if (stack_top(s.root_pdo) == s.root_pdo) return STATUS_UNSUCCESSFUL;  // nothing attached
  // Set before the start request, so a driver that fails to start still has its devices removed by
  // stop().
  s.added = true;
  // Runs before the start request, so work queued while the driver handles it has a thread to go
  // to.
  s.worker.start();
  const IO_STATUS_BLOCK started = send_pnp(s.top(), IRP_MN_START_DEVICE);
  return started.Status;
}

void WdmDriverHost::stop() {
  WdmState& s = *state_;
  // Handles end first: their threads may be inside the driver.
  std::vector<Endpoint*> endpoints;
  {
    // Only the pointers are collected under the lock. Stopping an endpoint may wait for requests
    // to finish, and their done callback takes this same lock.
    std::lock_guard lock(s.lock);
    for (auto& entry : s.interfaces) endpoints.push_back(entry.endpoint.get());
  }
  for (auto* endpoint : endpoints) endpoint->stop();
  // Queued enumerations run out, then nothing more is queued.
  s.worker.stop();
  // Removal sends requests through the driver, so it must come before leave_driver.
  if (s.added) remove_everything(&s);
  if (s.module != nullptr) {
    leave_driver(s);
    s.driver.DriverUnload = nullptr;
    // The devices this one made are gone with it.
    if (const size_t left = devices_left(&s.driver); left != 0)
      host_misuse("DriverUnload", std::to_string(left) + " device object(s) never deleted (IoDeleteDevice)");
  }
  {
    std::lock_guard lock(s.lock);
    s.interfaces.clear();
    s.children.clear();
  }
  free_devices(&s);
  s.root_pdo = nullptr;
  if (s.module != nullptr) {
    // Comes last, because until the devices and interfaces are freed they may still lead into the
    // module's code. It drops this host's reference only; other hosts keep the module mapped.
    dlclose(s.module);
    s.module = nullptr;
  }
}

NtStatus WdmDriverHost::power_cycle() {
  WdmState& s = *state_;
  if (!s.added) return STATUS_NO_SUCH_DEVICE;
  std::vector<std::pair<DEVICE_OBJECT*, std::shared_ptr<HidClassPlayer>>> children;
  {
    // Takes a copy, so the lock is not held while the power requests run driver code. The shared
    // pointers keep the players alive meanwhile.
    std::lock_guard lock(s.lock);
    for (const auto& c : s.children)
      if (!c.removed) children.emplace_back(c.pdo, c.player);
  }
  POWER_STATE power{};
  power.SystemState = PowerSystemSleeping3;
  // Every child is sent to sleep before the first one is woken, as in a real system sleep. The
  // results of the power requests do not affect the returned status.
  for (auto& [pdo, player] : children) send_power(pdo, SystemPowerState, power);
  power.SystemState = PowerSystemWorking;
  for (auto& [pdo, player] : children) {
    send_power(pdo, SystemPowerState, power);
    if (player) player->arm();
  }
  return STATUS_SUCCESS;
}

// Opening goes to the device the interface's name stands for, as on
// Windows: its exclusive flag and security descriptor decide, then the
// create travels down the stack above it.
NtStatus WdmDriverHost::on_create(Connection& connection) {
  WdmState& s = *state_;
  if (!s.added) return STATUS_NO_SUCH_DEVICE;
  HostDevice* named = s.root_pdo;
  if (named->system_only && connection.peer_uid() != 0) return platform::STATUS_ACCESS_DENIED;
  // The count is kept for exclusive devices only. The first open takes it from 0 to 1 and passes;
  // a second makes it 2, is put back to 1 and is denied.
  if (named->exclusive && ++named->open_handles > 1) {
    --named->open_handles;
    return platform::STATUS_ACCESS_DENIED;
  }
  const NtStatus status =
      send_irp_and_wait(s.top(), [](HostIrp&, IO_STACK_LOCATION& l) { l.MajorFunction = IRP_MJ_CREATE; }).Status;
  // Gives the place back when the driver refuses the create; otherwise the device would stay busy
  // with no handle open.
  if (!nt_success(status) && named->exclusive) --named->open_handles;
  return status;
}

void WdmDriverHost::on_close(Connection&) {
  WdmState& s = *state_;
  if (!s.added) return;
  send_irp_and_wait(s.top(), [](HostIrp&, IO_STACK_LOCATION& l) { l.MajorFunction = IRP_MJ_CLOSE; });
  // Released after the wait for the close request, so a new opener is not let in ahead of it.
  if (s.root_pdo->exclusive) --s.root_pdo->open_handles;
}

void WdmDriverHost::on_io_control(const std::shared_ptr<IoRequest>& request) {
  WdmState& s = *state_;
  if (!s.added) {
    request->complete(STATUS_NO_SUCH_DEVICE, 0);
    return;
  }
  // Read once and used for both the depth and the send, so the IRP's stack locations match the
  // device it goes to.
  HostDevice* top = stack_top(s.root_pdo);
  HostIrp* irp = irp_allocate(stack_depth(top));
  // METHOD_BUFFERED: the request's one system buffer holds the input, then the output.
  auto& buffer = request->buffer();
  irp->irp.AssociatedIrp.SystemBuffer = buffer.empty() ? nullptr : buffer.data();
  irp->irp.RequestorMode = UserMode;
  irp->irp.RequestorUid = request->requestor_uid();
  irp->irp.IoStatus.Status = STATUS_SUCCESS;
  IO_STACK_LOCATION* location = irp_next_location(irp);
  location->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  location->Parameters.DeviceIoControl.IoControlCode = request->control_code();
  location->Parameters.DeviceIoControl.InputBufferLength = request->input_length();
  location->Parameters.DeviceIoControl.OutputBufferLength = request->output_length();
  // Holding the request keeps its buffer, which the IRP points into, alive until the driver is
  // done. The entry is erased before the request completes, so on_cancel can no longer reach an
  // IRP that is about to go.
  irp->done = [request, state = &s](HostIrp& finished) {
    {
      std::lock_guard lock(state->lock);
      state->in_flight.erase(request.get());
    }
    const NtStatus status = finished.irp.IoStatus.Status;
    // Clamped, not truncated: 0x100000005 becomes 0xFFFFFFFF and not 5. A failed request reports
    // 0.
    const uint32_t information =
        nt_success(status) ? static_cast<uint32_t>(std::min<uintptr_t>(finished.irp.IoStatus.Information, UINT32_MAX))
                           : 0;
    request->complete(status, information);
  };
  {
    std::lock_guard lock(s.lock);
    // Listed before sending, because the driver may complete the IRP inside send_irp; adding it
    // afterwards would leave a stale entry. After the send the IRP must not be touched here.
    s.in_flight[request.get()] = &irp->irp;
  }
  send_irp(&top->object, irp);
}

// Marks the IRP and claims its cancel routine under the lock, then calls the routine outside it,
// since completing the IRP there runs the done callback, which takes the lock itself.
void WdmDriverHost::on_cancel(const std::shared_ptr<IoRequest>& request) {
  WdmState& s = *state_;
  PDRIVER_CANCEL routine = nullptr;
  IRP* irp = nullptr;
  DEVICE_OBJECT* device = nullptr;
  {
    // Under the lock the IRP cannot finish and be freed: it is still listed.
    std::lock_guard lock(s.lock);
    const auto it = s.in_flight.find(request.get());
    if (it == s.in_flight.end()) return;
    irp = it->second;
    irp->Cancel = true;
    // The exchange lets only one side get the routine: this call, or a driver that clears it to
    // complete the IRP normally. Cancel is set first, so a driver that installs its routine
    // afterwards can still see the request was given up.
    routine = __atomic_exchange_n(&irp->CancelRoutine, nullptr, __ATOMIC_ACQ_REL);
    if (routine != nullptr) device = io_current_location(irp)->DeviceObject;
  }
  // The routine owns the IRP now; without one the IRP stays with its driver.
  if (routine != nullptr) routine(device, irp);
}

std::string WdmDriverHost::hid_records() const {
  std::vector<std::shared_ptr<HidClassPlayer>> players;
  {
    std::lock_guard lock(state_->lock);
    // Current children come first, then the players kept from removed ones. The text is built
    // after the lock is released.
    for (const auto& c : state_->children)
      if (c.player && !c.removed) players.push_back(c.player);
    players.insert(players.end(), state_->removed_players.begin(), state_->removed_players.end());
  }
  std::string text;
  for (const auto& player : players) text += player->records_text();
  return text;
}

NtStatus WdmDriverHost::set_hid_reading(const std::string& command) {
  unsigned serial = 0;
  unsigned reading = 0;
  if (std::sscanf(command.c_str(), "%u %u", &serial, &reading) != 2) return STATUS_INVALID_PARAMETER;
  char suffix[16];
  // Serial 3 gives "\03" and 12 gives "\12". The backslash keeps "\03" from matching an instance
  // that ends in "\103".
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
  // A time-out does not withdraw the task; the change may still take effect later.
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
  // The end of the text must have been reached, so anything after the hex data is an error, while
  // leaving the data out is allowed. Data may be shorter than the buffer size but not longer.
  if (!in.eof() || !guid || minor > 0xFF || size > 4096 || !bytes_of_hex(data_text, &data) || data.size() > size)
    return "error";
  DEVICE_OBJECT* provider = nullptr;
  {
    std::lock_guard lock(state_->lock);
    provider = state_->wmi_device;
  }
  if (provider == nullptr || !state_->added) return "unregistered";
  // Fills up with zeros: size 8 with data "0102" sends 01 02 and six zero bytes.
  data.resize(size);
  const IO_STATUS_BLOCK result = send_irp_and_wait(state_->top(), [&](HostIrp&, IO_STACK_LOCATION& l) {
    l.MajorFunction = IRP_MJ_SYSTEM_CONTROL;
    l.MinorFunction = static_cast<uint8_t>(minor);
    // The request enters at the top of the stack; this value tells the drivers there which device
    // it is meant for.
    l.Parameters.WMI.ProviderId = reinterpret_cast<uintptr_t>(provider);
    l.Parameters.WMI.DataPath = const_cast<platform::Guid*>(&*guid);
    l.Parameters.WMI.BufferSize = size;
    l.Parameters.WMI.Buffer = data.empty() ? nullptr : data.data();
    l.Parameters.WMI.DataItemId = item;
  });
  char head[64];
  std::snprintf(head, sizeof head, "%08X %lu ", static_cast<uint32_t>(result.Status),
                static_cast<unsigned long>(result.Information));
  // Information can exceed the buffer, so with size 8 and Information 20 only 8 bytes are shown. A
  // failure shows no data, though its status and information are still printed.
  const size_t shown = nt_success(result.Status) ? std::min<size_t>(result.Information, data.size()) : 0;
  return head + hex_text(data.data(), shown);
}

}  // namespace tvlx::host
