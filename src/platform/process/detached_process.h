// A program started to outlive this one (an installer that replaces the
// program that starts it): its exact path, no arguments, no shell, standard
// streams on /dev/null, in a session of its own, and not our child: it is
// started through a short-lived intermediate process that is reaped at
// once, so it never becomes our zombie and no thread waits for it.
#pragma once

#include <string>
#include <vector>

namespace tvlx::platform {

// 0 when the program runs, else the errno of the failed start (the exec's
// own, such as ENOENT or EACCES, or that of the intermediate's fork).
// `environment` is a null-terminated vector of "NAME=value".
int start_detached_process(const std::string& path, const std::vector<char*>& environment);

}  // namespace tvlx::platform
