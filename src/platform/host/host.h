// The platform host: the simulated operating system under the drivers. It
// owns the device tree built from the driver store, runs a driver on every
// root device whose package is installed, keeps the display topology, and
// answers queries on its control socket.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/driver_store.h"
#include "platform/host/device_tree.h"
#include "platform/host/display_topology.h"
#include "platform/host/endpoint.h"
#include "platform/host/hosted_driver.h"
#include "platform/host/input_placement.h"

namespace tvlx::host {

class Host : public EndpointTarget {
 public:
  // The configured monitor and where it came from ("x11" or "default").
  Host(std::string root, MonitorMode default_monitor, std::string source = "default");
  ~Host() override;

  // Takes the root (one host per root), builds the tree and starts the drivers.
  bool start(std::string* error);
  void stop();
  // True once a STOP arrived on the control socket.
  bool wait_for_stop_request(std::chrono::milliseconds wait);

  NtStatus on_create(Connection& connection) override;
  void on_io_control(const std::shared_ptr<IoRequest>& request) override;

 private:
  struct Running {
    std::string instance_id;
    std::unique_ptr<HostedDriver> driver;
  };

  void start_root_devices();
  // Adds the device's node and runs its package's driver; the node's problem
  // code (0 when it started).
  uint32_t start_root_device(const platform::RootDevice& device,
                             const std::vector<platform::DriverPackage>& packages);
  // Devices whose driver was installed while the host runs.
  std::string start_devices_of(const std::string& hardware_id);
  NtStatus remove_root_device(const std::string& instance_id);
  // "<monitor id> <width> <height> <hz>": a display settings change.
  NtStatus set_monitor_mode(const std::string& text);
  // The test interface of the bus drivers' HID children and WMI blocks.
  void wdm_test_request(IoRequest& request);

  std::string root_;
  int lock_fd_ = -1;
  DeviceTree tree_;
  DisplayTopology topology_;
  InputPlacement input_placement_{tree_, topology_};
  std::unique_ptr<Endpoint> control_;
  std::mutex pnp_lock_;  // one device start or removal at a time; taken before drivers_lock_
  std::mutex drivers_lock_;
  std::vector<Running> drivers_;
  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
  bool stop_requested_ = false;
  bool started_ = false;
};

}  // namespace tvlx::host
