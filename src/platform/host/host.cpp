/*
 * Starts the root devices listed in the driver store, keeps their drivers in drivers_ and serves
 * control requests until stopped. start() locks the root, brings up the devices and only then
 * opens the control socket; stop() closes the socket first. Requests arrive in on_io_control,
 * which answers from the tree or topology or passes the work to a driver. pnp_lock_ serializes
 * starting and removing devices, while drivers_lock_ guards the list and is taken second.
 */
#include "platform/host/host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/text/text.h"
#include "platform/devices/driver_store.h"
#include "platform/host/idd_host.h"
#include "platform/host/io_request.h"
#include "platform/host/wdm_host.h"
#include "platform/devices/host_control.h"
#include "platform/devices/host_paths.h"

namespace tvlx::host {

using platform::STATUS_INVALID_DEVICE_REQUEST;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_BUFFER_TOO_SMALL;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_SUCCESS;

namespace {

// An answer longer than the caller's output room is refused whole, never cut short; an empty one
// succeeds with length 0.
void reply_text(IoRequest& request, const std::string& text) {
  if (text.size() > request.output_length()) {
    request.complete(STATUS_BUFFER_TOO_SMALL, 0);
    return;
  }
  std::copy(text.begin(), text.end(), request.buffer().begin());
  request.complete(STATUS_SUCCESS, static_cast<uint32_t>(text.size()));
}

// Returns a copy because reply_text writes its answer from the start of the same buffer, over the
// input.
std::string input_text(IoRequest& request) {
  return std::string(request.buffer().begin(), request.buffer().begin() + request.input_length());
}

}  // namespace

Host::Host(std::string root, MonitorMode default_monitor, std::string source)
    : root_(std::move(root)), topology_(default_monitor, std::move(source)) {}

Host::~Host() { stop(); }

bool Host::start(std::string* error) {
  if (!platform::create_private_folder(root_)) {
    *error = "cannot use the root folder " + root_;
    return false;
  }
  if (const auto control = platform::host_control_socket(root_); !platform::fits_socket_path(control)) {
    *error = platform::socket_path_too_long(control);
    return false;
  }
  lock_fd_ = open((root_ + "/host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The lock belongs to the open descriptor, so it lasts until stop() closes it or the process
  // ends, and a leftover host.lock file blocks nobody. LOCK_NB makes a second host fail at once
  // instead of waiting.
  if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = "another host runs on " + root_;
    return false;
  }
  // Interfaces of an earlier host that ended without cleaning up are gone.
  std::error_code ec;
  // Must follow the flock: without it this would delete the sockets of a host still running.
  std::filesystem::remove_all(root_ + "/interfaces", ec);
  if (!platform::create_private_folder(root_ + "/interfaces")) {
    *error = "cannot create the interface folder";
    return false;
  }
  start_root_devices();
  control_ = std::make_unique<Endpoint>(platform::host_control_socket(root_), this);
  if (!control_->start_listening()) {
    *error = "cannot listen on the control socket";
    return false;
  }
  // Set only on full success, as stop() deletes the interface folder when it is true; after losing
  // the lock to another host, that folder is the other host's.
  started_ = true;
  return true;
}

void Host::start_root_devices() {
  std::lock_guard pnp(pnp_lock_);
  const auto packages = platform::store_packages(root_);
  for (const auto& device : platform::store_root_devices(root_)) start_root_device(device, packages);
}

// Needs pnp_lock_ held and drivers_lock_ free, since it takes the latter itself. The node is added
// before the checks, so a device that is disabled or has no package is still listed with its
// problem code.
uint32_t Host::start_root_device(const platform::RootDevice& device,
                                 const std::vector<platform::DriverPackage>& packages) {
  platform::DeviceNode node;
  node.instance_id = device.instance_id;
  node.parent_id = platform::kRootInstanceId;
  node.hardware_ids = {device.hardware_id};
  const auto package = std::find_if(packages.begin(), packages.end(), [&](const platform::DriverPackage& p) {
    return tvlx::text::ascii_lower(p.hardware_id) == tvlx::text::ascii_lower(device.hardware_id);
  });
  if (package != packages.end()) {
    node.description = package->description;
    node.setup_class = package->setup_class;
  }
  if (!tree_.add(node)) return platform::CM_PROB_FAILED_ADD;
  auto fail = [&](uint32_t problem) {
    tree_.set_problem(node.instance_id, problem);
    return problem;
  };
  if (package == packages.end()) return fail(platform::CM_PROB_FAILED_INSTALL);
  if (device.disabled) return fail(platform::CM_PROB_DISABLED);
  std::unique_ptr<HostedDriver> driver;
  HostServices services{root_, tree_, topology_};
  if (package->framework == "iddcx")
    driver = std::make_unique<IddDriverHost>(services, node.instance_id, package->module_path);
  if (package->framework == "wdm")
    driver = std::make_unique<WdmDriverHost>(services, node.instance_id, package->module_path);
  if (!driver) {
    host_trace("no framework \"" + package->framework + "\" for " + node.instance_id);
    return fail(platform::CM_PROB_FAILED_ADD);
  }
  // Runs without drivers_lock_, so a slow start does not hold up requests to other drivers.
  const auto status = driver->start();
  if (!platform::nt_success(status)) {
    host_trace("driver of " + node.instance_id + " failed to start");
    driver->stop();
    return fail(platform::CM_PROB_FAILED_START);
  }
  tree_.set_started(node.instance_id, package->service);
  std::lock_guard lock(drivers_lock_);
  drivers_.push_back({node.instance_id, std::move(driver)});
  return 0;
}

// Answers one line per matching device: instance id, tab, problem code, with 0 for a running one.
// The store is read afresh, so a package installed since the host started is found.
std::string Host::start_devices_of(const std::string& hardware_id) {
  std::lock_guard pnp(pnp_lock_);
  const auto packages = platform::store_packages(root_);
  std::string answer;
  for (const auto& device : platform::store_root_devices(root_)) {
    if (tvlx::text::ascii_lower(device.hardware_id) != tvlx::text::ascii_lower(hardware_id)) continue;
    {
      // Released before start_root_device, which locks the same non-recursive mutex.
      std::lock_guard lock(drivers_lock_);
      const bool running = std::any_of(drivers_.begin(), drivers_.end(),
                                       [&](const Running& r) { return r.instance_id == device.instance_id; });
      if (running) {
        answer += device.instance_id + "\t0\n";
        continue;
      }
    }
    // A node that waited for its driver tries again.
    tree_.remove(device.instance_id);
    answer += device.instance_id + "\t" + std::to_string(start_root_device(device, packages)) + "\n";
  }
  return answer;
}

// Accepts only direct children of the root node; a node without a running driver is simply
// removed.
NtStatus Host::remove_root_device(const std::string& instance_id) {
  std::lock_guard pnp(pnp_lock_);
  const auto node = tree_.find(instance_id);
  if (!node || node->parent_id != platform::kRootInstanceId) return STATUS_NO_SUCH_DEVICE;
  std::unique_ptr<HostedDriver> driver;
  {
    std::lock_guard lock(drivers_lock_);
    auto it = std::find_if(drivers_.begin(), drivers_.end(),
                           [&](const Running& r) { return r.instance_id == instance_id; });
    if (it != drivers_.end()) {
      // Moved out under the lock but stopped after it, so a slow stop does not block requests to
      // other drivers.
      driver = std::move(it->driver);
      drivers_.erase(it);
    }
  }
  if (driver) driver->stop();
  tree_.remove(instance_id);
  return STATUS_SUCCESS;
}

// May be called again, as the destructor does after an explicit stop: each part is skipped once it
// is gone. It also cleans up after a failed start().
void Host::stop() {
  // Comes before pnp_lock_ because control requests take that lock themselves.
  if (control_) control_->stop();
  std::lock_guard pnp(pnp_lock_);
  std::vector<Running> drivers;
  {
    std::lock_guard lock(drivers_lock_);
    drivers.swap(drivers_);
  }
  for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) it->driver->stop();
  drivers.clear();
  control_.reset();
  if (started_) {
    std::error_code ec;
    std::filesystem::remove_all(root_ + "/interfaces", ec);
    started_ = false;
  }
  if (lock_fd_ >= 0) {
    // Closed last, so another host cannot take the root while this one is still clearing it.
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

// The predicate is checked before waiting, so a request that came earlier is not lost, and a wait
// of 0 is a plain poll. The flag is never cleared.
bool Host::wait_for_stop_request(std::chrono::milliseconds wait) {
  std::unique_lock lock(stop_lock_);
  return stop_signal_.wait_for(lock, wait, [this] { return stop_requested_; });
}

NtStatus Host::on_create(Connection&) { return STATUS_SUCCESS; }

void Host::on_io_control(const std::shared_ptr<IoRequest>& request) {
  switch (request->control_code()) {
    case platform::HOST_CONTROL_QUERY_DEVICES:
      reply_text(*request, platform::device_nodes_to_text(tree_.snapshot()));
      return;
    case platform::HOST_CONTROL_QUERY_MONITORS:
      reply_text(*request, platform::monitors_to_text(topology_.snapshot()));
      return;
    case platform::HOST_CONTROL_MAP_INPUT:
      request->complete(input_placement_.assign(input_text(*request)), 0);
      return;
    case platform::HOST_CONTROL_QUERY_INPUT_MAPPING:
      reply_text(*request, input_placement_.text());
      return;
    // Only raises the flag; the thread polling wait_for_stop_request calls stop(), so the endpoint
    // is not torn down from within one of its own requests.
    case platform::HOST_CONTROL_STOP: {
      {
        std::lock_guard lock(stop_lock_);
        stop_requested_ = true;
      }
      stop_signal_.notify_all();
      request->complete(STATUS_SUCCESS, 0);
      return;
    }
    case platform::HOST_CONTROL_POWER_CYCLE: {
      const std::string instance = input_text(*request);
      // Held through the power cycle so that the driver cannot be removed meanwhile.
      std::lock_guard lock(drivers_lock_);
      for (auto& running : drivers_)
        if (running.instance_id == instance) {
          request->complete(running.driver->power_cycle(), 0);
          return;
        }
      request->complete(STATUS_NO_SUCH_DEVICE, 0);
      return;
    }
    case platform::HOST_CONTROL_REASSIGN_SWAP_CHAIN: {
      std::lock_guard lock(drivers_lock_);
      for (auto& running : drivers_)
        if (auto* idd = dynamic_cast<IddDriverHost*>(running.driver.get()); idd && idd->reassign_swap_chain()) {
          request->complete(STATUS_SUCCESS, 0);
          return;
        }
      request->complete(STATUS_NO_SUCH_DEVICE, 0);
      return;
    }
    case platform::HOST_CONTROL_PAINT_MONITOR: {
      PaintRequest paint;
      if (!parse_paint_request(input_text(*request), paint)) {
        request->complete(STATUS_INVALID_PARAMETER, 0);
        return;
      }
      std::lock_guard lock(drivers_lock_);
      NtStatus status = STATUS_NO_SUCH_DEVICE;
      // The first answer other than STATUS_NO_SUCH_DEVICE is final, success or failure, and later
      // drivers are not asked.
      for (auto& running : drivers_)
        if (auto* idd = dynamic_cast<IddDriverHost*>(running.driver.get()); idd && status == STATUS_NO_SUCH_DEVICE)
          status = idd->paint_desktop(paint);
      request->complete(status, 0);
      return;
    }
    case platform::HOST_CONTROL_SET_MONITOR_MODE:
      request->complete(set_monitor_mode(input_text(*request)), 0);
      return;
    case platform::HOST_CONTROL_START_DEVICES:
      reply_text(*request, start_devices_of(input_text(*request)));
      return;
    case platform::HOST_CONTROL_REMOVE_DEVICE:
      request->complete(remove_root_device(input_text(*request)), 0);
      return;
    case platform::HOST_CONTROL_HID_RECORDS:
    case platform::HOST_CONTROL_HID_READING:
    case platform::HOST_CONTROL_HID_WMI:
      wdm_test_request(*request);
      return;
    default:
      request->complete(STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

// Offers the change to each display driver in turn and falls back to the topology when none knows
// the id. With "2 1280 720 60", a driver that has monitor 2 but refuses the mode ends the search
// with its own error.
NtStatus Host::set_monitor_mode(const std::string& text) {
  ModeRequest request;
  if (!parse_mode_request(text, request)) return STATUS_INVALID_PARAMETER;
  std::lock_guard lock(drivers_lock_);
  // A driver's monitor is switched by the system through that driver.
  for (auto& running : drivers_)
    if (auto* idd = dynamic_cast<IddDriverHost*>(running.driver.get())) {
      const NtStatus status = idd->set_monitor_mode(request.monitor_id, request.mode);
      if (status != STATUS_NO_SUCH_DEVICE) return status;
    }
  return topology_.set_configured_mode(request.monitor_id, request.mode);
}

// A reading goes to the first WDM driver only, while records and WMI answers are joined from all
// of them. Without a WDM driver the reading fails with STATUS_NO_SUCH_DEVICE, but the other two
// succeed with an empty text.
void Host::wdm_test_request(IoRequest& request) {
  const std::string input = input_text(request);
  std::string text;
  std::lock_guard lock(drivers_lock_);
  for (auto& running : drivers_) {
    auto* wdm = dynamic_cast<WdmDriverHost*>(running.driver.get());
    if (wdm == nullptr) continue;
    if (request.control_code() == platform::HOST_CONTROL_HID_READING) {
      const NtStatus status = wdm->set_hid_reading(input);
      request.complete(status, 0);
      return;
    }
    text += request.control_code() == platform::HOST_CONTROL_HID_RECORDS ? wdm->hid_records()
                                                                         : wdm->wmi_request(input) + "\n";
  }
  if (request.control_code() == platform::HOST_CONTROL_HID_READING) request.complete(STATUS_NO_SUCH_DEVICE, 0);
  else reply_text(request, text);
}

}  // namespace tvlx::host
