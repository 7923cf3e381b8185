// The name the system and debuggers show for the calling thread (a thread
// description on Windows). Threads that live as long as their module, such
// as a logger's, carry one; here at most 15 bytes are kept.
#pragma once

namespace tvlx::platform {

void set_this_thread_name(const char* name);

}  // namespace tvlx::platform
