// The adb transport: a short-lived enumeration thread turns the serials that
// "devices" lists into client contexts with the adb bit, and lets go of
// those no longer listed. It watches about ten seconds after each start
// (start-up, session changes, USB arrivals and removals) and ends as soon as
// a device is seen.
#pragma once

#include <string>
#include <vector>

#include "server_core/connection/connection_manager.h"

void tvlx_server_core_adb_start_enum_thread(const ConnectionManagerPtr& manager);
// Interrupts the thread and waits for it at most 3 s.
void tvlx_server_core_adb_stop_enum_thread(const ConnectionManagerPtr& manager);
// Stop, then start, on the running manager (session and USB changes).
void tvlx_server_core_adb_restart_enum_thread();
void tvlx_server_core_adb_enum_thread(const ConnectionManagerPtr& manager);

// Serials with no adb context yet (`added`), and contexts reached by adb
// alone whose serial is not listed (`removed`).
void tvlx_server_core_adb_diff_devices(const std::vector<std::string>& devices, std::vector<std::string>& added,
                                       std::vector<std::string>& removed);
void tvlx_server_core_adb_add_device(const std::string& serial);
bool tvlx_server_core_adb_remove_device(const std::string& serial);
