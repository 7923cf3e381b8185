// Encoder start-up, capture threads and the display list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The display of the current list with this device name; false when none.
bool tvlx_server_core_proc_manager_get_display_info_local(const std::u16string& display_name, TVLX_DISPLAY_INFO* out);
// Creates the client's encoder: 0, or negative when it cannot be opened.
int tvlx_proc_manager_create_codec_context(const ClientContextPtr& context);
// Whether the client's encoder is open, and its extradata.
bool tvlx_server_core_proc_manager_encoder_ready(const ClientContextPtr& context, std::vector<uint8_t>& extradata);
void tvlx_server_core_proc_manager_start_capture_thread(const ClientContextPtr& context);
bool tvlx_server_core_proc_manager_capture_running(const ClientContextPtr& context);
