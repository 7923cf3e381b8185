/*
 * One pass over /proc turns each numeric directory into a pid and a program file name. The exe
 * link is tried first and the command line second; a process that yields no name either way is
 * left out. An unreadable process does not stop the pass.
 */
#include "platform/process/process_list.h"

#include <filesystem>
#include <fstream>

namespace tvlx::platform {

std::vector<ProcessEntry> process_snapshot() {
  namespace fs = std::filesystem;
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    // Nine digits at most keep the value within uint32_t; names such as "self" fail the digit
    // test.
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessEntry e;
    e.pid = static_cast<uint32_t>(std::stoul(pid));
    std::error_code link_error;
    fs::path exe = fs::read_symlink(it->path() / "exe", link_error);
    if (!link_error) {
      e.exe_file = exe.filename().string();
      // A program replaced while it runs reads " (deleted)" behind its name.
      const std::string deleted = " (deleted)";
      if (e.exe_file.size() > deleted.size() &&
          e.exe_file.compare(e.exe_file.size() - deleted.size(), deleted.size(), deleted) == 0) {
        e.exe_file.resize(e.exe_file.size() - deleted.size());
      }
    } else {
      std::ifstream cmdline(it->path() / "cmdline");
      std::string argv0;
      // Arguments in cmdline are separated by null bytes, so reading up to the first one yields
      // argv[0].
      std::getline(cmdline, argv0, '\0');
      e.exe_file = fs::path(argv0).filename().string();
    }
    if (!e.exe_file.empty()) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tvlx::platform
