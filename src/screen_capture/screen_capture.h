// libTavolinex_agent_winrt.so: captures one monitor into the server core's
// frame buffer, scaled to the tablet's picture size and turned as the
// monitor is. The agent calls these on the core's capture thread; each
// thread has its own capture (start, frames, stop and Clear act on the
// calling thread's alone), so several tablets capture at once.
#pragma once

#include <cstdint>

#include "common/messages/agent_messages.h"
#include "screen_capture/capture_records.h"

#define TVLX_CAPTURE_API extern "C" __attribute__((visibility("default")))

// 0 (S_OK): there is no apartment to join here.
TVLX_CAPTURE_API int32_t Init();
// Whether an X display answers.
TVLX_CAPTURE_API bool IsSupported();
TVLX_CAPTURE_API int32_t SetCaptureTarget(void* ignored, const TVLX_CAPTURE_TARGET* target);
// Responses are new[] blocks the caller frees (tvlx_message_free).
TVLX_CAPTURE_API TVLX_CAPTURE_RESPONSE* StartCapture(const TVLX_START_CAPTURE_REQUEST* request);
// Null when no capture is set up.
TVLX_CAPTURE_API TVLX_DISPLAY_BUFFER_RESPONSE* GetDisplayBuffer(const TVLX_DISPLAY_BUFFER_REQUEST* request);
TVLX_CAPTURE_API TVLX_CAPTURE_RESPONSE* StopCapture(const TVLX_STOP_CAPTURE_REQUEST* request);
TVLX_CAPTURE_API void Clear();
