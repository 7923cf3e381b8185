// The threads an encoder is opened with. Inline so that the benchmarks'
// command-line yardstick gives ffmpeg the same count without the core.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

// The processors the calling thread may run on, at most sixteen: a container
// or an affinity mask can allow fewer processors than the machine has (the
// threads it starts inherit its mask), and each slice context costs memory
// and brings no speed past that.
inline int tvlx_encoder_thread_count() {
  constexpr unsigned kMaxEncoderThreads = 16;
  cpu_set_t allowed;
  unsigned usable = 0;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) usable = static_cast<unsigned>(CPU_COUNT(&allowed));
  if (usable == 0) usable = std::thread::hardware_concurrency();  // 0 when unknown
  return static_cast<int>(usable == 0 ? kMaxEncoderThreads : std::min(usable, kMaxEncoderThreads));
}
