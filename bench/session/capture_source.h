// Where the end-to-end benchmark's pictures come from, as the agent answers
// the core's capture requests: when the request that first delivered each
// stamped picture reached the agent.
#pragma once

#include <chrono>
#include <cstdint>

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // When the capture request that delivered the picture stamped `number`
  // reached the agent; false if none did (or it was not timed).
  virtual bool requested_at(uint32_t number, std::chrono::steady_clock::time_point& when) = 0;
  // Capture requests that delivered a new picture.
  virtual uint32_t answers() = 0;
};
