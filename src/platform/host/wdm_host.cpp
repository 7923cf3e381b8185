#include "platform/host/wdm_host.h"

#include <dlfcn.h>

#include "common/text.h"
#include "platform/host/wdm_internal.h"

namespace tvlx::host {

using namespace wdm_detail;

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
  NtStatus status = entry(&wdm_framework(), &s.driver, s.registry_path.c_str());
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
  status = send_and_wait(top_of_stack(root), new_irp(IRP_MJ_PNP, IRP_MN_START_DEVICE));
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
  if (s.root_pdo != nullptr && s.started) send_and_wait(top_of_stack(s.root_pdo), new_irp(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE));
  forget_links(&s);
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
