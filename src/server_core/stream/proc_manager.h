// Encoder start-up, capture threads and the display list.
#pragma once

#include "common/messages/message_records.h"
#include "server_core/connection/client_context.h"

// FFmpeg registration, encoder probe, socket start-up.
int tvlx_server_core_proc_manager_start();
void tvlx_server_core_proc_manager_stop_capture_thread(const ClientContextPtr& context);
// The agent's report of a Windows display change.
int tvlx_server_core_proc_manager_process_proc_display_changed_notification();
// The client's copy of the current display list, its shown display marked.
void tvlx_server_core_connection_manager_get_display_list(const ClientContextPtr& context,
                                                          TVLX_DISPLAY_LIST* out, int flag);
