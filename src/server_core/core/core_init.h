// Start-up and clean-up of the core by flag bits, as ordered step tables.
#pragma once

// Runs the start-up steps that `flags` selects, in order; the first failing
// step ends start-up with its code (0 when every step started).
int tvlx_server_core_run_startup(int flags);
// The clean-up steps that `flags` selects, each followed by its log line,
// then waits for the agent link's sender threads.
void tvlx_server_core_run_cleanup(int flags);
// Every clean-up step, whatever was started (after a failed start-up).
void tvlx_server_core_cleanup_all();
