// The pieces of the host's WDM side that its files share: the IRPs and
// device objects the host makes, the children it enumerated, the state of
// one hosted bus driver, and the calls between the framework half
// (wdm_framework.cpp) and the Plug and Play half (wdm_pnp.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/endpoint.h"
#include "platform/host/host_services.h"
#include "platform/host/wdm_layer.h"

namespace tvlx::host {

struct WdmState;

namespace wdm_detail {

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

inline HostIrp* host_irp(IRP* irp) { return irp != nullptr ? static_cast<HostIrp*>(irp->HostReserved) : nullptr; }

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

inline WdmDevice* device_of(DEVICE_OBJECT* d) {
  return d != nullptr ? static_cast<WdmDevice*>(d->HostReserved) : nullptr;
}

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


}  // namespace wdm_detail

struct WdmState {
  using ChildInfo = wdm_detail::ChildInfo;
  using Interface = wdm_detail::Interface;
  using WdmDevice = wdm_detail::WdmDevice;
  using DRIVER_OBJECT = wdm::DRIVER_OBJECT;
  using DEVICE_OBJECT = wdm::DEVICE_OBJECT;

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

namespace wdm_detail {

// --- wdm_framework.cpp ---
DEVICE_OBJECT* top_of_stack(DEVICE_OBJECT* device);
HostIrp* new_irp(uint8_t major, uint8_t minor);
NtStatus io_call_driver(DEVICE_OBJECT* device, IRP* irp);
void io_complete_request(IRP* irp, uint8_t priority_boost);
// Sends an IRP the host made and waits (bounded) for it. `inspect` sees the
// completed IRP before it is deleted; after a time-out it is deleted unseen
// whenever the driver completes it.
NtStatus send_and_wait(DEVICE_OBJECT* device, HostIrp* irp, uintptr_t* information = nullptr,
                       std::function<void(HostIrp*)> inspect = {});
NtStatus create_device(DRIVER_OBJECT* driver, uint32_t extension_size, uint32_t device_type,
                       uint32_t characteristics, DEVICE_OBJECT** out);
const WDM_FRAMEWORK& wdm_framework();
// Forgets the state's interface links (its driver is unloading).
void forget_links(WdmState* state);

// --- wdm_pnp.cpp ---
void enumerate_bus(WdmState* state);
void eject_child(WdmState* state, DEVICE_OBJECT* pdo);
std::string hex_of(const uint8_t* bytes, size_t length);

}  // namespace wdm_detail
}  // namespace tvlx::host
