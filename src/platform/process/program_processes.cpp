/*
 * Finds the processes of one executable by narrowing a process snapshot with further checks, then
 * kills them and polls until they are gone. kill_program_processes takes its list once, so a
 * process started later is neither signalled nor counted. A zombie counts as gone in both the
 * search and the wait.
 */
#include "platform/process/program_processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/files/module_path.h"
#include "platform/process/process_info.h"
#include "platform/process/process_list.h"

namespace tvlx::platform {
namespace {

std::string proc_file(uint32_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// The inode number identifies the namespace, so equal numbers mean the same one. 0 means it could
// not be read and must not be taken for a match.
ino_t net_namespace(const std::string& ns_link) {
  struct stat st {};
  return stat(ns_link.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A process that has exited but is not yet reaped holds nothing.
bool running(uint32_t pid) {
  // Signal 0 only probes for existence. Errors other than ESRCH, such as EPERM, still mean that
  // the process exists.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat(proc_file(pid, "stat"));
  std::string text;
  std::getline(stat, text);
  // The program name in parentheses may itself contain parentheses, so the last one is the anchor:
  // in "12 (a) b) S 1" the state letter S stands two characters after it.
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
}

}  // namespace

std::vector<uint32_t> program_processes(const std::string& executable) {
  std::vector<uint32_t> found;
  if (executable.empty()) return found;
  const ino_t own_net = net_namespace("/proc/self/ns/net");
  const uint32_t self = current_process_id();
  const std::string name = file_name_of(executable);
  for (const ProcessEntry& p : process_snapshot()) {
    if (p.pid == self || p.exe_file != name) continue;
    struct stat st {};
    if (stat(proc_file(p.pid, "").c_str(), &st) != 0 || st.st_uid != getuid()) continue;
    if (process_image_path(p.pid) != executable) continue;
    // When our own namespace cannot be read, nothing matches, so no process of another namespace
    // slips in.
    if (own_net == 0 || net_namespace(proc_file(p.pid, "ns/net")) != own_net) continue;
    if (running(p.pid)) found.push_back(p.pid);
  }
  return found;
}

ProgramKill kill_program_processes(const std::string& executable, std::chrono::milliseconds timeout) {
  ProgramKill result;
  std::vector<uint32_t> pids = program_processes(executable);
  result.found = pids.size();
  for (const uint32_t pid : pids) {
    // Through a pidfd taken before the program is checked again, so a pid
    // reused since the scan is never signalled.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    // The pid stays in the list even when it could not be opened; the wait below drops it once it
    // is gone.
    if (fd < 0) continue;
    if (process_image_path(pid) == executable) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    close(fd);
  }
  // Not our children: they are gone once their parent has reaped them.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero timeout takes one fresh look.
    std::erase_if(pids, [](uint32_t pid) { return !running(pid); });
    if (pids.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.remaining = pids.size();
  return result;
}

}  // namespace tvlx::platform
