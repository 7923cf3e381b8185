/*
 * Prepares what an hwsetup64 process needs (package folder, host root, log folder, clock), starts
 * it and collects its results. The settings reach the child through environment variables, and its
 * return code comes back through the log as well as the exit status. Runs of one InstallerHost
 * append to the same log folder, so a counter of lines already seen separates one run's lines from
 * the next. The node helpers at the end query the platform host directly, independent of what the
 * installer reported.
 */
#include "installer_fixture.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/devices/host_control.h"
#include "tests/support/log_lines.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PackageFolder::PackageFolder(const std::string& version, bool with_library) {
  for (const char* name : {"Tavolinex_vhidbus.inf", "Tavolinex_vdispidd.inf"}) {
    const std::string text = std::regex_replace(read_text(std::string(TVLX_HWSETUP_DIR) + "/" + name),
                                                std::regex("DriverVer=[^\n]*"), "DriverVer=01/01/2025," + version);
    std::ofstream(path() + "/" + name) << text;
  }
  // A link is enough, and removing the temporary folder deletes the link without following it into
  // the build's own folder.
  if (with_library) fs::create_directory_symlink(std::string(TVLX_HWSETUP_DIR) + "/amd64", path() + "/amd64");
}

bool InstallerHost::start(const std::string& system_ini) {
  if (!system_ini.empty()) std::ofstream(root() + "/system.ini") << system_ini;
  return host_.start();
}

std::vector<std::string> InstallerHost::environment(const std::string& package_folder, bool real_clock,
                                                   const std::string& host_root) const {
  std::vector<std::string> env{"TVLX_HOST_ROOT=" + (host_root.empty() ? root() : host_root), "TVLX_FOLDER_PROGRAMDATA=" + logs_.path(),
                               real_clock ? "TVLX_TEST_CLOCK=" : "TVLX_TEST_CLOCK=fast"};
  if (!package_folder.empty()) env.push_back("TVLX_PROGRAM_FOLDER=" + package_folder);
  return env;
}

// Reads the whole log again and returns only the lines past lines_seen_: with 10 seen and 14
// present, it gives the last four. Calling it also marks those lines as seen.
std::vector<std::string> InstallerHost::new_log_lines() {
  std::vector<std::string> texts;
  const auto lines = read_log_lines(logs_.path());
  for (size_t i = lines_seen_; i < lines.size(); ++i) texts.push_back(lines[i].text);
  lines_seen_ = lines.size();
  return texts;
}

// status and code stay -1 when the process cannot be spawned or logs no code. The prefix
// "m_nRetCode: " is 12 characters long, and the last such line wins. Code 1002 shows up as exit
// status 234, which is why both are kept.
InstallerRun InstallerHost::run(const std::vector<std::string>& args, const std::string& package_folder,
                                const std::string& host_root) {
  InstallerRun run;
  const pid_t pid = spawn(TVLX_HWSETUP_EXE, args, environment(package_folder, false, host_root));
  run.status = pid < 0 ? -1 : wait_or_kill(pid, 120000);
  run.log = new_log_lines();
  for (const auto& text : run.log)
    if (text.rfind("m_nRetCode: ", 0) == 0) run.code = std::stoi(text.substr(12));
  return run;
}

// All processes are spawned before the first wait; waiting inside the first loop would run them
// one after another. The final new_log_lines() discards their mixed lines, so that the next run()
// does not take them for its own.
std::vector<int> InstallerHost::run_together(const std::vector<std::vector<std::string>>& runs, bool real_clock) {
  std::vector<pid_t> pids;
  for (const auto& args : runs) pids.push_back(spawn(TVLX_HWSETUP_EXE, args, environment({}, real_clock)));
  std::vector<int> statuses;
  for (const pid_t pid : pids) statuses.push_back(pid < 0 ? -1 : wait_or_kill(pid, 300000));
  new_log_lines();
  return statuses;
}

// A node counts only when it is started and reports no problem. The prefix comparison is
// case-sensitive.
int started_nodes(const std::string& prefix) {
  int count = 0;
  for (const auto& node : platform::host_device_nodes())
    if (node.instance_id.rfind(prefix, 0) == 0 && (node.status & platform::DN_STARTED) && node.problem == 0) ++count;
  return count;
}

bool node_exists(const std::string& prefix) {
  for (const auto& node : platform::host_device_nodes())
    if (node.instance_id.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace tvlx::test
