// The agent link's process-wide state: the loaded server core, the window
// that receives the core's messages, and the core's message entry, resolved
// on first use and shared by both senders.
#pragma once

#include "agent/link/window_messages.h"
#include "common/messages/agent_messages.h"
#include "platform/process/dynamic_library.h"

namespace tvlx::agent {

void link_set_core_module(platform::LibraryHandle module);
platform::LibraryHandle link_core_module();

// Set by the main window before it loads the core, cleared after the core
// has been cleaned up (when no core thread can call any more).
void link_set_window(WindowTarget* window);
WindowTarget* link_window();

// tvlx_core_process_message of the loaded core, cached; null when the core
// is not loaded or lacks it (the loader's error is then in last_library_error).
tvlx_core_process_message_fn link_core_entry();

}  // namespace tvlx::agent
