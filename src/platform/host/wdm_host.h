// Runs one WDM bus driver module on one root device node: it loads the
// module, serves it the framework of wdm_layer.h, creates the root device's
// physical device object, adds the driver's device and starts it, and plays
// the Plug and Play manager (bus relations, child identity, start, removal,
// eject) and, above each child, the HID class driver (hid_class_player.h).
#pragma once

#include <memory>
#include <string>

#include "platform/host/host_services.h"
#include "platform/host/hosted_driver.h"

namespace tvlx::host {

struct WdmState;

class WdmDriverHost : public HostedDriver {
 public:
  WdmDriverHost(HostServices services, std::string instance_id, std::string module_path);
  ~WdmDriverHost() override;

  NtStatus start() override;
  // Removes the children and the bus, ends the handles, unloads.
  void stop() override;
  // The system sleeps and wakes: every child is told, and the class driver re-arms.
  NtStatus power_cycle() override;

  NtStatus on_create(Connection& connection) override;
  void on_io_control(const std::shared_ptr<IoRequest>& request) override;
  void on_close(Connection& connection) override;
  // The caller gave the request up: IoCancelIrp on the IRP carrying it.
  void on_cancel(const std::shared_ptr<IoRequest>& request) override;

  // The host's test interface: what each child's HID class driver saw.
  std::string hid_records() const;
  // "<serial> 0" stops reading on a child, "<serial> 1" resumes it.
  NtStatus set_hid_reading(const std::string& command);
  // One WMI request to the bus: "<minor> <guid> <item> <buffer size> [hex data]";
  // the answer is "<status> <information> <hex data>".
  std::string wmi_request(const std::string& command);

 private:
  std::unique_ptr<WdmState> state_;
};

}  // namespace tvlx::host
