#include "server_core/stream/tablet_stream.h"

#include <algorithm>
#include <cwchar>

#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/stream/proc_manager.h"
#include "server_core/stream/stream_pipeline.h"
#include "server_core/stream/tablet_sink.h"
#include "server_core/stream/video_encoder.h"

namespace {

CaptureSettings capture_settings(__TVLX_CLIENT_CONTEXT& context) {
  CaptureSettings settings;
  settings.display_name = tvlx_server_core_client_current_display_name(context);
  settings.display = tvlx_server_core_client_current_display(context);
  settings.frame_rate = context.frame_rate;
  settings.encode_mode = context.encode_mode;
  const TVLX_CLIENT_FRAME_TIMING timing = tvlx_server_core_client_frame_timing(context);
  settings.tablet_frame_ms = std::max(timing.timing[2], timing.timing[3]);
  return settings;
}

}  // namespace

// The encoder lives with the capture thread's pipeline, which opens it when
// its capture starts and frees it when the thread ends. Here it is opened
// once at the tablet's picture size to learn whether it can be, then freed.
int tvlx_proc_manager_create_codec_context(const ClientContextPtr& context) {
  if (!context) return -1;
  const uint32_t mode = context->encode_mode;
  std::unique_ptr<VideoEncoder> encoder = tvlx_video_encoder_create(mode);
  if (!encoder) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"encode_mode: 0x%08x, codec not found", mode);
    tvlx_server_core_agent_send_error_alert_notification(TVLX_ALERT_ENCODER_NOT_FOUND);
    return -1;
  }
  const TVLX_DISPLAY_INFO display = tvlx_server_core_client_current_display(*context);
  // The capture thread would refuse it: the tablet hears so now, not silence later.
  if (!tvlx_capture_picture_fits(display.aw, display.ah)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"encode_mode: 0x%08x, picture %d x %d too large", mode, display.aw,
             display.ah);
    return -1;
  }
  const int ret =
      encoder->open({display.aw, display.ah, static_cast<uint32_t>(std::max<int16_t>(context->frame_rate, 1))});
  if (ret < 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"encode_mode: 0x%08x, open error, ret: %d", mode, ret);
    return ret;
  }
  encoder->close();
  return 0;
}

// The encoders write their headers in the stream itself, so no extradata is
// handed to the tablet; an encoder is open only while a capture thread runs.
bool tvlx_server_core_proc_manager_encoder_ready(const ClientContextPtr& context, std::vector<uint8_t>& extradata) {
  extradata.clear();
  return tvlx_server_core_proc_manager_capture_running(context);
}

void tvlx_server_core_proc_manager_start_tablet_capture(const ClientContextPtr& context) {
  if (!context) return;
  std::weak_ptr<__TVLX_CLIENT_CONTEXT> weak = context;
  auto connected = [weak] {
    const ClientContextPtr client = weak.lock();
    return client && tvlx_frame_route(tvlx_server_core_client_get_target_state(client->usb_target),
                                      tvlx_server_core_client_get_target_state(client->wifi_target)) != FrameRoute::none;
  };
  if (!tvlx_server_core_proc_manager_start_capture_thread(context, capture_settings(*context),
                                                          std::make_shared<TabletFrameSink>(weak), connected)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"capture thread not started");
  }
}

bool tvlx_server_core_proc_manager_capture_running(const ClientContextPtr& context) {
  return tvlx_server_core_proc_manager_has_capture_thread(context);
}
