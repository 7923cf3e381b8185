// Each tablet's own section of configuration.ini, named by its uuid.
#pragma once

#include "server_core/connection/client_context.h"

// The tablet's section: display name, display_scaling, frame_rate,
// right_click_detect_time and last_used_resolution. A tablet whose uuid
// cannot name a section keeps its settings in memory only.
bool tvlx_server_core_config_manager_get_client_info(const ClientContextPtr& context);
void tvlx_server_core_config_manager_set_client_info(const ClientContextPtr& context);
void tvlx_server_core_config_manager_init_client_info(const ClientContextPtr& context);
bool tvlx_server_core_config_manager_get_last_used_resolution(const ClientContextPtr& context,
                                                              int* width, int* height);
void tvlx_server_core_config_manager_set_last_used_resolution(const ClientContextPtr& context,
                                                              int width, int height);

// A new connection of the tablet: it may make one section again.
void tvlx_server_core_config_manager_connection_started(const ClientContextPtr& context);
// The connection completed a key exchange: the section of the first uuid it
// names (before or after) is kept longer than those of tablets that never did.
void tvlx_server_core_config_manager_key_exchanged(const ClientContextPtr& context);
