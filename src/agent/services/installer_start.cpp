#include "agent/services/installer_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "common/log/logger.h"
#include "platform/process/secret_environment.h"

namespace tvlx::agent {

bool StartInstaller(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  std::vector<char*> envp = tvlx::platform::child_environment();
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to launch update installer (%hs). ec : %d", path.c_str(), error);
    return false;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"update installer started, pid: %d", static_cast<int>(pid));
  // The installer is our child until it ends: reaped when it does, so it is
  // no zombie while the agent runs on. It usually ends the agent first; then
  // this thread, which touches nothing but the pid, ends with the process.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace tvlx::agent
