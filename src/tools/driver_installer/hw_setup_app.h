// CHwSetupApp: the driver installer program. One run takes its switches
// from the command line, does their work and ends with the code of the last.
#pragma once

#include <string>
#include <vector>

class CHwSetupApp {
 public:
  // Points the log at the maker's folder and runs the switches.
  bool InitInstance(const std::vector<std::string>& args);
  // Logs the result and the code table; the process exit code.
  int ExitInstance();

  void ProcessCommandlineArgs(const std::vector<std::string>& args);
  int InstallDrivers();
  int UninstallDrivers();
  int RemoveOldDevices();
  int CheckInstalledDrivers();

 private:
  int m_nRetCode = 0;
};
