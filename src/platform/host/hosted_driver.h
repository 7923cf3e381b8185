// A driver the host runs on one device node, whatever its framework.
#pragma once

#include <string>

#include "platform/host/endpoint.h"

namespace tvlx::host {

class HostedDriver : public EndpointTarget {
 public:
  // Load the module, add the device and start it; a failure leaves nothing running.
  virtual NtStatus start() = 0;
  // Stop the device, end its handles and unload the module.
  virtual void stop() = 0;
  // Power the device down and up again, as a restart does.
  virtual NtStatus power_cycle() = 0;
  // Lines for the host's test interface (the HID reports children delivered).
};

}  // namespace tvlx::host
