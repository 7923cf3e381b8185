// Runs one kernel-mode bus driver module on one root device: it loads the
// module, serves it the framework of wdm_layer.h, and plays the operating
// system's part: the root device's physical device object below the
// driver's bus device, Plug and Play start and removal, enumeration of the
// bus's children into the device tree, and above each child the HID class
// driver, which reads the child's descriptors and keeps two interrupt
// transfers armed. The reports those transfers bring back are kept for the
// test interface.
#pragma once

#include <memory>
#include <string>

#include "platform/host/host_services.h"
#include "platform/host/hosted_driver.h"

namespace tvlx::host {

struct WdmState;

class WdmDriverHost : public HostedDriver {
 public:
  WdmDriverHost(HostServices services, std::string instance_id, std::string service, std::string module_path);
  ~WdmDriverHost() override;

  NtStatus start() override;
  void stop() override;
  NtStatus power_cycle() override;
  // "child\t<instance>\t<armed transfers>", "descriptor\t<instance>\t<type>\t<hex>"
  // and "report\t<instance>\t<hex>" lines, reports oldest first.
  std::string test_text() const override;

  NtStatus on_create(Connection& connection) override;
  void on_io_control(const std::shared_ptr<IoRequest>& request) override;

 private:
  std::unique_ptr<WdmState> state_;
};

}  // namespace tvlx::host
