// The adb transport.
#pragma once

void tvlx_server_core_adb_restart_enum_thread();
