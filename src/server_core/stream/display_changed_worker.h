// The display-changed thread: acts 100 ms after the last of a burst of
// display changes. Each start replaces a running thread.
#pragma once

#include <functional>

#include "common/messages/message_records.h"

constexpr int TVLX_DISPLAY_CHANGED_DELAY_MS = 100;

// Interrupts and joins (at most 1.5 s) a running thread, then starts one
// that sleeps the delay and calls `action` with the list.
void tvlx_display_changed_worker_start(const TVLX_DISPLAY_LIST& list,
                                       std::function<void(const TVLX_DISPLAY_LIST&)> action);
// Interrupts a running thread; join waits for it (at most 1.5 s).
void tvlx_display_changed_worker_stop();
bool tvlx_display_changed_worker_join();
