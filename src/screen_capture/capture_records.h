// Records and codes of the capture library's exports.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Argument of SetCaptureTarget: the window's process it was meant for.
struct TVLX_CAPTURE_TARGET {
  char16_t process_name[256];
  char16_t process_title[256];
  char16_t image_path[260];
};
#pragma pack(pop)

// Results written into the responses' message_reserved.
enum : uint32_t {
  TVLX_CAPTURE_RESULT_SUCCESS = 0,
  TVLX_CAPTURE_RESULT_CONVERSION_FAILED = 1,
  TVLX_CAPTURE_RESULT_NO_BUFFER = 4,
  TVLX_CAPTURE_RESULT_MONITOR_NOT_FOUND = 9,
  TVLX_CAPTURE_RESULT_NO_SESSION = 106,
};

// Layout of the frame buffer the library writes into.
constexpr size_t TVLX_FRAME_BUFFER_HEADER_ZERO = 1243;   // u16 0
constexpr size_t TVLX_FRAME_BUFFER_PICTURE_SIZE = 1245;  // u32 picture bytes
constexpr size_t TVLX_FRAME_BUFFER_ENCODED_SIZE = 1249;  // u32 0: raw pixels follow
constexpr size_t TVLX_FRAME_BUFFER_RESERVED = 1253;      // u32 0
constexpr size_t TVLX_FRAME_BUFFER_PIXELS = 1257;
