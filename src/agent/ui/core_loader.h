// Loading, starting, cleaning up and unloading the server core from the
// program's own folder.
#pragma once

// 0 started; -1 already loaded, not loadable or without its start-up
// export; else the core's start-up code (the library then stays loaded).
int ServerCoreInitEx();
// Cleans the core up with every flag and unloads it; -1 without its
// clean-up export (nothing is unloaded then).
int ServerCoreCleanupEx();
// The core's Windows-event forwards; nothing when the core is not loaded.
void ServerCoreNotify(const char* export_name, int argument);
