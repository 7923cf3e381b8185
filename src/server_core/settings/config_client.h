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

