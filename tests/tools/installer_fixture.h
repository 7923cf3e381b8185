// Runs hwsetup64 as its own process against a private platform host, with
// its log in a private folder and its packages from a chosen folder.
#pragma once

#include <string>
#include <vector>

#include "host_fixture.h"

namespace tvlx::test {

struct InstallerRun {
  int status = -1;  // the process exit status
  int code = -1;    // the code it logged as "m_nRetCode: N"
  std::vector<std::string> log;  // the texts of this run's log lines
};

// A folder shaped like the installer's own: the two INF files with their
// DriverVer set to `version`, and the installation library unless left out.
class PackageFolder {
 public:
  PackageFolder(const std::string& version, bool with_library = true);
  const std::string& path() const { return folder_.path(); }
  std::string inf(const std::string& name) const { return path() + "/" + name; }

 private:
  TempFolder folder_;
};

class InstallerHost {
 public:
  // Starts the host with the system facts given ("" leaves system.ini out).
  bool start(const std::string& system_ini = "[system]\nversion=10.0.22631\ndriver_model=3100\n");
  PrivateHost& host() { return host_; }
  const std::string& root() const { return host_.root(); }
  // Runs the installer from `package_folder` (empty: the build's own folder),
  // on the host's root or the one given.
  InstallerRun run(const std::vector<std::string>& args, const std::string& package_folder = {},
                   const std::string& host_root = {});
  // Starts one installer per argument list at once, on the real clock or
  // the fast one, and waits for all; their exit statuses, in order (the
  // lines of runs that share a log cannot be told apart, so none are kept).
  std::vector<int> run_together(const std::vector<std::vector<std::string>>& runs, bool real_clock);

 private:
  std::vector<std::string> environment(const std::string& package_folder, bool real_clock,
                                       const std::string& host_root = {}) const;
  // Skips the log lines written so far.
  std::vector<std::string> new_log_lines();

  PrivateHost host_;
  TempFolder logs_;
  size_t lines_seen_ = 0;
};

// The exit status a code leaves: Linux keeps its low eight bits.
inline int exit_status_of(int code) { return code & 0xFF; }

// Started device nodes whose instance id starts with `prefix`.
int started_nodes(const std::string& prefix);
bool node_exists(const std::string& prefix);

}  // namespace tvlx::test
