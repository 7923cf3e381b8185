// FFmpeg's encoders behind the encode stage; one backend record per mode.
#pragma once

#include <cstdint>

// One-time FFmpeg set-up: encoder registration where the library still
// needs it, and its log level.
void tvlx_ffmpeg_start();

// The threads an encoder is opened with: the processors the calling thread
// may run on, at most 16.
int tvlx_encoder_thread_count();
