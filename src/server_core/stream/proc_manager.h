// Encoder start-up, capture threads and the display list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/messages/message_records.h"
#include "server_core/connection/client_context.h"
#include "server_core/stream/capture_worker.h"

// FFmpeg set-up and the encoder probe into GLOBAL_CONTEXT.available_encode_modes.
int tvlx_server_core_proc_manager_start();
// Stops and joins the display-changed thread and every capture thread (clean-up).
void tvlx_server_core_proc_manager_stop();
// Replaces the client's capture thread with one streaming `settings` into
// `sink` while `connected` says a route is up. False when it cannot start.
bool tvlx_server_core_proc_manager_start_capture_thread(const ClientContextPtr& context, CaptureSettings settings,
                                                        std::shared_ptr<FrameSink> sink,
                                                        CaptureWorker::RouteFn connected);
// Stops the client's capture thread and joins it (at most 1.5 s).
void tvlx_server_core_proc_manager_stop_capture_thread(const ClientContextPtr& context);
void tvlx_server_core_proc_manager_stop_all_capture_thread();
// Whether the client has a capture thread (running, or not yet stopped).
bool tvlx_server_core_proc_manager_has_capture_thread(const ClientContextPtr& context);
// Message 10 to every tablet with a connected route.
void tvlx_server_core_proc_manager_send_all_display_changed_notification();
// Logs the list and stores it as the current one.
void tvlx_server_core_proc_manager_dump_display_list(const TVLX_DISPLAY_LIST& list);
void tvlx_server_core_proc_manager_copy_display_list(TVLX_DISPLAY_LIST* out);
// The agent's report of a display change: a changed list is stored and,
// 100 ms after the last change of a burst, sent to every connected tablet.
int tvlx_server_core_proc_manager_process_proc_display_changed_notification();
// The client's copy of the current display list, its shown display marked.
void tvlx_server_core_connection_manager_get_display_list(const ClientContextPtr& context,
                                                          TVLX_DISPLAY_LIST* out, int flag);

// The display of the current list with this device name; false when none.
bool tvlx_server_core_proc_manager_get_display_info_local(const std::u16string& display_name, TVLX_DISPLAY_INFO* out);
