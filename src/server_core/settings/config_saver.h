// The writer of configuration.ini while the core runs: a save hands the
// file's text to a worker of its own, so no caller (the I/O thread among
// them) waits for the disk and its fsync. Saves that arrive while one is
// written are coalesced: the newest text, which holds every change before
// it, is the one written next.
#pragma once

#include <string>

// Starts the worker; until then (and after the stop) saves are written on
// the caller's thread.
int tvlx_server_core_config_saver_start();
// Writes what waits, then ends the worker.
void tvlx_server_core_config_saver_stop();
// Saves `text` to `path` atomically (temporary file and rename): on the
// worker when it runs, else at once. False only for a write made at once
// that failed.
bool tvlx_server_core_config_saver_write(const std::string& path, std::string text);
