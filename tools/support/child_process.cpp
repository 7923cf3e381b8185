/*
 * Spawns a helper program, optionally with its output in a log file, and later ends it with
 * SIGTERM and collects its status; 0 stands for "no child" on both sides.
 */
#include "tools/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tvlx::tools {

pid_t start_child(const std::vector<std::string>& argv, const std::string& log) {
  if (argv.empty()) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open action, so both streams share one file offset and do not overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : 0;
}

int stop_child(pid_t& pid) {
  if (pid <= 0) return 0;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // A second call then returns 0 instead of signalling a pid the system may have reused.
  pid = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tvlx::tools
