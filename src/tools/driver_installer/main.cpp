// hwsetup64: installs, checks and removes the two drivers.
//   hwsetup64 -inst | -uninst | -removeolds | -chkinst | -chksysreq
#include <string>
#include <vector>

#include "tools/driver_installer/hw_setup_app.h"

int main(int argc, char** argv) {
  CHwSetupApp app;
  app.InitInstance(std::vector<std::string>(argv + 1, argv + argc));
  return app.ExitInstance();
}
