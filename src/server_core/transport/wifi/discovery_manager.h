// Wi-Fi discovery.
#pragma once

struct __DISCOVERY_MANAGER {};

int tvlx_server_core_discovery_manager_init();
void tvlx_server_core_discovery_manager_cleanup();

void tvlx_server_core_discovery_manager_pause_lookup_thread();
void tvlx_server_core_discovery_manager_resume_lookup_thread();
