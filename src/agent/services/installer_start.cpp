/*
 * Launches a program by its absolute path through the platform's detached start and logs the
 * outcome.
 */
#include "agent/services/installer_start.h"

#include <vector>

#include "common/log/logger.h"
#include "platform/process/detached_process.h"
#include "platform/process/secret_environment.h"

namespace tvlx::agent {

bool StartInstaller(const std::string& path) {
  // The empty test comes first because front() on an empty string is undefined. A relative path
  // would depend on the current folder, so it is refused.
  if (path.empty() || path.front() != '/') return false;
  std::vector<char*> envp = tvlx::platform::child_environment();
  const int error = tvlx::platform::start_detached_process(path, envp);
  if (error != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to launch update installer (%hs). ec : %d", path.c_str(), error);
    return false;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"update installer started (%hs)", path.c_str());
  return true;
}

}  // namespace tvlx::agent
