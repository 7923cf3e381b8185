// Where the end-to-end benchmark's pictures come from, as the agent answers
// the core's capture requests: when the request that first delivered each
// stamped picture reached the agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

class CaptureSource {
 public:
  // At most `capacity` request times are kept (no allocation while the core streams).
  explicit CaptureSource(size_t capacity);
  virtual ~CaptureSource() = default;
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  // When the capture request that delivered the picture stamped `number`
  // reached the agent; false if none did (or it was not timed).
  bool requested_at(uint32_t number, std::chrono::steady_clock::time_point& when);
  // Capture requests that delivered a new picture.
  uint32_t answers();

 protected:
  // With lock_ held: a request made at `when` delivered a new picture
  // (stamped `number`, when its stamp was read).
  void note_answer(std::optional<uint32_t> number, std::chrono::steady_clock::time_point when);
  std::mutex lock_;

 private:
  size_t capacity_;
  std::unordered_map<uint32_t, std::chrono::steady_clock::time_point> requested_;
  uint32_t answers_ = 0;
};
