// Starts a downloaded installer: its exact path as the program, no
// arguments, no shell, in a session of its own so that it outlives the
// agent (an installer usually ends the agent it replaces).
#pragma once

#include <string>

namespace tvlx::agent {

// True when the process started. It is not the agent's child (no zombie
// is left when it ends). The caller has verified the file.
bool StartInstaller(const std::string& path);

}  // namespace tvlx::agent
