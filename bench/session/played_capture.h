// The agent's screen capture, played for the end-to-end benchmark: each
// display-buffer request is answered with the next of the given pictures,
// its number stamped in, and the time of each request is kept by number.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/session/capture_source.h"

class PlayedCapture : public CaptureSource {
 public:
  // Answers from now on until destroyed; `capacity` request times are kept
  // (later answers still go out, untimed).
  PlayedCapture(const std::vector<std::vector<uint8_t>>& pictures, uint32_t width, uint32_t height, size_t capacity);
  ~PlayedCapture();
  // Requests of another size than the pictures' (answered with no picture).
  uint32_t wrong_size_requests();

 private:
  const std::vector<std::vector<uint8_t>>& pictures_;
  uint32_t width_;
  uint32_t height_;
  uint32_t next_ = 0;  // the number of the next picture
  uint32_t wrong_size_ = 0;
};
