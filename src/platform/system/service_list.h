// The service control manager's list of Win32 services (EnumServicesStatusEx).
// Nothing here runs Windows services; the list is the simulated system's,
// kept in "services.txt" under the platform host's root, one service a line:
// name, display name and current state (1 stopped ... 4 running), separated
// by tabs. Without that file the system has no services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

struct ServiceStatus {
  std::string service_name;
  std::string display_name;
  uint32_t current_state = 0;
};

// In file order; malformed lines are skipped.
std::vector<ServiceStatus> service_list();

}  // namespace tvlx::platform
