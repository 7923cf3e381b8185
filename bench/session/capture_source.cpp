/*
 * Keeps request times by picture number and a count of answers under one lock, which the two
 * readers take themselves and a caller of note_answer already holds.
 */
#include "bench/session/capture_source.h"

CaptureSource::CaptureSource(size_t capacity) : capacity_(capacity) { requested_.reserve(capacity); }

bool CaptureSource::requested_at(uint32_t number, std::chrono::steady_clock::time_point& when) {
  std::lock_guard guard(lock_);
  const auto found = requested_.find(number);
  if (found == requested_.end()) return false;
  when = found->second;
  return true;
}

uint32_t CaptureSource::answers() {
  std::lock_guard guard(lock_);
  return answers_;
}

void CaptureSource::note_answer(std::optional<uint32_t> number, std::chrono::steady_clock::time_point when) {
  // Counts answers without a readable number or beyond the capacity too, so the count can exceed
  // the number of times kept.
  ++answers_;
  if (number && requested_.size() < capacity_) requested_.emplace(*number, when);  // the first request that had it
}
