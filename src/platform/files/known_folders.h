// Known folders of the user and the machine, in place of the shell's
// known-folder lookup. Each can be overridden per process (tests) or by an
// environment variable TVLX_FOLDER_<NAME>.
#pragma once

#include <optional>
#include <string>

namespace tvlx::platform {

enum class KnownFolder {
  LocalAppData,    // $XDG_DATA_HOME, else ~/.local/share
  RoamingAppData,  // $XDG_CONFIG_HOME, else ~/.config
  ProgramData,     // machine-wide data: /var/lib
  Temp,            // $TMPDIR, else /tmp
  Windows,         // the simulated system's folder: "windows" under the platform host's root
};

// The folder's path, or nothing when it cannot be resolved (no home folder).
std::optional<std::string> known_folder_path(KnownFolder folder);

// Replaces the folder's path for this module copy; nothing restores the default.
void set_known_folder_override(KnownFolder folder, std::optional<std::string> path);

// Creates the folder and its parents; an existing folder is fine.
bool create_directories(const std::string& path);

}  // namespace tvlx::platform
