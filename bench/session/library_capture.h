// The agent's screen capture as a user runs it: every capture request goes
// to the capture library, which grabs the monitor, scales and turns the
// picture into the core's frame buffer. The stamp of each new picture is
// read back from that buffer, and the time of the request that first
// delivered it is kept by number.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "bench/session/capture_source.h"

class LibraryCapture : public CaptureSource {
 public:
  // Answers from now on until destroyed; at most `capacity` request times are kept.
  explicit LibraryCapture(size_t capacity);
  ~LibraryCapture();
  LibraryCapture(const LibraryCapture&) = delete;
  LibraryCapture& operator=(const LibraryCapture&) = delete;

  bool requested_at(uint32_t number, std::chrono::steady_clock::time_point& when) override;
  uint32_t answers() override;
  // New pictures whose stamp could not be read from the frame buffer.
  uint32_t unreadable();
  // Start requests the library refused (its result, the last one).
  uint32_t refused_start();
  // Waits at most `limit` until a picture numbered `number` or later was taken.
  bool wait_taken(uint32_t number, std::chrono::milliseconds limit);
  // Display-buffer requests, and the mean time the library took for one.
  uint32_t requests();
  double mean_request_ms();

 private:
  std::mutex lock_;
  size_t capacity_;
  std::unordered_map<uint32_t, std::chrono::steady_clock::time_point> requested_;
  std::condition_variable taken_;
  uint32_t newest_ = 0;  // the number of the newest picture taken
  uint32_t answers_ = 0;
  uint32_t unreadable_ = 0;
  uint32_t refused_ = 0;
  uint32_t requests_ = 0;
  double request_ms_ = 0;
};
