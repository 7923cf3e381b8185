// Runs the log collector beside the program and waits for it, within a
// bound: its zip lands in the shared attachment folder.
#pragma once

#include <chrono>

namespace tvlx::agent {

// "Tavolinex_log_grabber" in the program's folder, with "-msinfo" when the
// system information is wanted. True when it ran to its end: false when it
// did not start, ran past `limit` or into the program's end (its process
// group is killed), or exited with 1 (the user cancelled or the system
// information failed).
bool launch_log_collector_process(bool msinfo, std::chrono::milliseconds limit);

}  // namespace tvlx::agent
