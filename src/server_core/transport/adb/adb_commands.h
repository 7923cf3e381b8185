// The adb commands the core runs: one adb program (the product's own, else
// the system's), started by argument vector with a bounded wait, one at a
// time under the connection manager's adb_lock. A serial reaches an argument
// only when it passes tvlx_adb_serial_valid, a port only when it is 1..65535.
#pragma once

#include <string>
#include <vector>

// The adb program every command runs; empty when there is none.
std::string tvlx_server_core_adb_get_adb_path();

// Runs adb with `arguments` and waits at most 10 s: true when it exited with 0.
bool tvlx_server_core_execute(const std::vector<std::string>& arguments);
// Runs adb with `arguments`, its standard output then its standard error in
// `output` (at most TVLX_ADB_MAX_OUTPUT bytes kept, the rest drained):
// false when it could not start or ran past 10 s.
bool tvlx_server_core_adb_excute_command(const std::vector<std::string>& arguments, std::string& output);

bool tvlx_server_core_adb_forward(const std::string& serial, int local_port, int device_port);
bool tvlx_server_core_adb_remove_forward(const std::string& serial, int local_port);
// A TCP port of the loopback address free right now, or -1.
int tvlx_server_core_adb_find_free_port();

// The serials "devices" lists in the state "device"; false only when the
// command failed.
bool tvlx_server_core_adb_enum_devices(std::vector<std::string>& devices);
void tvlx_server_core_adb_print_enum_devices();
// Removes the forwards of `serial` to `device_port` that "forward --list" shows.
void tvlx_server_core_adb_cleanup_forward_list(const std::string& serial, int device_port);

// Kills the running processes of the resolved adb program (of this user and
// network namespace), waiting a bounded time.
void tvlx_server_core_adb_kill_adb_process();
// Stops the adb server when the resolved adb is the product's own; a system
// adb may serve other programs and is left running.
void tvlx_server_core_adb_kill_server();
