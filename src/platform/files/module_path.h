// Paths of the running program and of loaded modules. A module is named by
// any address inside it (the analogue of a module handle); null names the
// program itself.
#pragma once

#include <string>

namespace tvlx::platform {

using ModuleHandle = const void*;

// A handle for the module that contains this call site's code.
ModuleHandle this_module();

// Full path of the program, or of the module containing `module`.
// Empty when it cannot be found.
std::string program_path();
std::string module_path(ModuleHandle module);

// The folder of the program, where files such as configuration.ini live;
// $TVLX_PROGRAM_FOLDER replaces it when set (tests keep those files apart).
std::string program_folder();

// The part after the last '/', extension included.
std::string file_name_of(const std::string& path);
// The part before the last '/'.
std::string folder_of(const std::string& path);

}  // namespace tvlx::platform
