// The agent's screen capture as a user runs it: every capture request goes
// to the capture library, which grabs the monitor, scales and turns the
// picture into the core's frame buffer. The stamp of each new picture is
// read back from that buffer, and the time of the request that first
// delivered it is kept by number.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "bench/session/capture_source.h"

class LibraryCapture : public CaptureSource {
 public:
  // Answers from now on until destroyed; at most `capacity` request times are kept.
  explicit LibraryCapture(size_t capacity);
  ~LibraryCapture() override;

  struct Stats {
    uint32_t requests = 0;     // display-buffer requests
    double request_ms = 0;     // the mean time the library took for one
    uint32_t unreadable = 0;   // new pictures whose stamp could not be read
    uint32_t refused = 0;      // the result of a refused start, 0 if none was
  };
  Stats stats();
  // Waits at most `limit` until a picture numbered `number` or later was taken.
  bool wait_taken(uint32_t number, std::chrono::milliseconds limit);

 private:
  std::condition_variable taken_;
  uint32_t newest_ = 0;  // the number of the newest picture taken
  bool any_ = false;
  Stats stats_;
};
