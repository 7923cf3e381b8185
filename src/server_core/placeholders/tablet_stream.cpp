#include "server_core/stream/tablet_stream.h"

#include "common/log/logger.h"

// The stream stages exist but are not yet driven by the tablet's requests:
// these answer as a machine without an encoder would.
int tvlx_proc_manager_create_codec_context(const ClientContextPtr& context) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no encoder for tablets yet");
  return -1;
}

bool tvlx_server_core_proc_manager_encoder_ready(const ClientContextPtr& context, std::vector<uint8_t>& extradata) {
  return false;
}

void tvlx_server_core_proc_manager_start_tablet_capture(const ClientContextPtr& context) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"stand-in: no capture thread for tablets yet");
}

bool tvlx_server_core_proc_manager_capture_running(const ClientContextPtr& context) { return false; }
