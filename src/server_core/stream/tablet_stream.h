// What a tablet's start-display request asks of the stream: the client's
// encoder and its capture thread streaming to the tablet's data connection.
#pragma once

#include <cstdint>
#include <vector>

#include "server_core/connection/client_context.h"

// Creates the client's encoder: 0, or negative when it cannot be opened.
int tvlx_proc_manager_create_codec_context(const ClientContextPtr& context);
// Whether the client's encoder is open, and its extradata.
bool tvlx_server_core_proc_manager_encoder_ready(const ClientContextPtr& context, std::vector<uint8_t>& extradata);
// Starts the client's capture thread towards its connected route.
void tvlx_server_core_proc_manager_start_tablet_capture(const ClientContextPtr& context);
bool tvlx_server_core_proc_manager_capture_running(const ClientContextPtr& context);
