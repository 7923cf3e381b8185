// The state of one hosted bus driver, shared by the framework calls the
// driver makes (wdm_framework.cpp), the Plug and Play manager that plays
// the system around it (wdm_pnp_manager.cpp) and its runner (wdm_host.cpp).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/endpoint.h"
#include "platform/host/hid_class_player.h"
#include "platform/host/io_request.h"
#include "platform/host/host_services.h"
#include "platform/host/framework/wdm_layer.h"
#include "platform/host/wdm_objects.h"

namespace tvlx::host {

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
  wdm::DEVICE_OBJECT* pdo = nullptr;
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
  const void* module_base = nullptr;  // pool blocks are counted against it
  bool entered = false;               // counted as a device of its loaded driver
  wdm::DRIVER_OBJECT driver{};
  wdm::DRIVER_OBJECT root_driver{};  // the root enumerator under the bus
  HostDevice* root_pdo = nullptr;
  bool added = false;
  PnpWorker worker;

  mutable std::mutex lock;  // a leaf lock: never held while calling the driver
  std::vector<WdmInterface> interfaces;
  std::vector<WdmChild> children;
  // Class drivers of removed children, for the test interface.
  static constexpr size_t kKeptRemovedPlayers = 16;
  std::deque<std::shared_ptr<HidClassPlayer>> removed_players;
  wdm::DEVICE_OBJECT* wmi_device = nullptr;
  // Device-interface requests with the driver, by the IRP that carries them.
  std::map<const IoRequest*, wdm::IRP*> in_flight;

  WdmState(HostServices s, std::string id, std::string path)
      : services(std::move(s)), instance_id(std::move(id)), module_path(std::move(path)) {}

  wdm::DEVICE_OBJECT* top() { return &stack_top(root_pdo)->object; }
};

// The framework table every hosted bus driver gets.
const wdm::WDM_FRAMEWORK& wdm_framework();
// The root enumerator's dispatch: the physical device object under the bus.
NtStatus root_dispatch(wdm::DEVICE_OBJECT* device, wdm::IRP* irp);
// Hosts whose interfaces and devices the framework calls look up.
void register_state(WdmState* state);
void unregister_state(WdmState* state);

// The Plug and Play manager; each runs on the state's worker thread, or
// after it has stopped.
wdm::IO_STATUS_BLOCK send_pnp(wdm::DEVICE_OBJECT* device, uint8_t minor,
                              const std::function<void(wdm::IO_STACK_LOCATION&)>& parameters = {});
void enumerate_bus(WdmState* state);
void eject_child(WdmState* state, wdm::DEVICE_OBJECT* pdo);
// Removes every child, then the bus.
void remove_everything(WdmState* state);
void send_power(wdm::DEVICE_OBJECT* device, wdm::POWER_STATE_TYPE type, wdm::POWER_STATE power);

}  // namespace tvlx::host
