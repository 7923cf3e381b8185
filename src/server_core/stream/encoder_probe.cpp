/*
 * Finds the usable encode modes by really opening an encoder for each probed one and gathering the
 * successes in a bit mask.
 */
#include "server_core/stream/encoder_probe.h"

#include "common/log/logger.h"
#include "server_core/stream/encode_modes.h"
#include "server_core/stream/video_encoder.h"

bool tvlx_server_core_proc_manager_check_encode_mode(uint32_t mode) {
  auto encoder = tvlx_video_encoder_create(mode);
  if (!encoder) return false;  // "codec not found" is logged by the lookup
  const int ret = encoder->open({1024, 768, 120});
  if (ret < 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"encode_mode: 0x%08x, codec not supported, ret: 0x%x", mode, ret);
    return false;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"encode_mode: 0x%08x, supported", mode);
  encoder->close();
  return true;
}

uint32_t tvlx_server_core_proc_manager_probe_encode_modes() {
  uint32_t modes = 0;
  for (const uint32_t mode : TVLX_PROBED_ENCODE_MODES) {
    // A mode that fails just leaves its bits out and the loop goes on, so 0 means that none
    // opened.
    if (tvlx_server_core_proc_manager_check_encode_mode(mode)) modes |= mode;
  }
  return modes;
}
