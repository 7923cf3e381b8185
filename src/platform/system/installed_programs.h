// The shell's Applications folder: the programs a user can start, here the
// desktop entries of $XDG_DATA_HOME/applications and of each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tvlx::platform {

// Each readable entry's display name (its Name key), sorted; an entry found
// twice counts once (the user's own wins). Nothing when no data folder
// can be named at all.
std::optional<std::vector<std::string>> installed_program_names();

}  // namespace tvlx::platform
