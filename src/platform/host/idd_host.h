// Runs one user-mode indirect display driver module on one device node: it
// loads the module, serves it the framework of iddcx_layer.h, and plays the
// operating system's part (device add, power-up, adapter start, and for
// each monitor the driver plugs in: its modes from the description, the
// target modes, the commit and a swap chain, and a new commit and swap
// chain when its mode changes).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/desktop_picture.h"
#include "platform/host/host_services.h"
#include "platform/host/hosted_driver.h"

namespace tvlx::host {

struct IddState;

class IddDriverHost : public HostedDriver {
 public:
  IddDriverHost(HostServices services, std::string instance_id, std::string module_path);
  ~IddDriverHost() override;

  // Load, add the device and power it up. A failure leaves nothing running.
  NtStatus start() override;
  // Power down (D0 exit), end the handles, unload.
  void stop() override;
  // D0 exit followed by D0 entry.
  NtStatus power_cycle() override;

  // The system replaces the monitor's swap chain (a mode change); false
  // when no monitor has one.
  bool reassign_swap_chain();
  // Switches one of its monitors to a mode of its list (idd_set_monitor_mode).
  NtStatus set_monitor_mode(uint32_t monitor_id, const MonitorMode& mode);
  // Paints on the desktop of one of its monitors; STATUS_NO_SUCH_DEVICE when
  // none of its lit monitors has that id.
  NtStatus paint_desktop(const PaintRequest& request);

  NtStatus on_create(Connection& connection) override;
  void on_io_control(const std::shared_ptr<IoRequest>& request) override;
  void on_cancel(const std::shared_ptr<IoRequest>& request) override;

 private:
  std::unique_ptr<IddState> state_;
};

}  // namespace tvlx::host
