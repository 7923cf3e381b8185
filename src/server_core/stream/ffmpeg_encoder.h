// FFmpeg's encoders behind the encode stage; one backend record per mode.
#pragma once

#include <cstdint>

#include "server_core/stream/encoder_threads.h"

// One-time FFmpeg set-up: encoder registration where the library still
// needs it, and its log level.
void tvlx_ffmpeg_start();
