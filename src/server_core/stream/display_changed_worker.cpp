/*
 * Runs an action on a copy of a display list after a short delay, in a thread that a newer start
 * interrupts and replaces. The current thread sits in one slot of the global context, guarded by
 * `worker_lock`. Ending a thread means taking it out of the slot under the lock and waiting for it
 * outside, so a slow action never blocks the other calls.
 */
#include "server_core/stream/display_changed_worker.h"

#include <boost/thread/thread.hpp>
#include <memory>

#include "common/log/logger.h"
#include "server_core/connection/worker_threads.h"
#include "server_core/core/global_context.h"
#include "server_core/core/sleep.h"

namespace {

constexpr auto kJoinTimeout = boost::chrono::milliseconds(1500);

// The one slot of the thread, so start, stop and join never race.
boost::mutex& worker_lock() {
  static boost::mutex lock;
  return lock;
}

void display_changed_thread(std::shared_ptr<TVLX_DISPLAY_LIST> list,
                            std::function<void(const TVLX_DISPLAY_LIST&)> action) {
  constexpr const char* kName = "tvlx_server_core_proc_manager_process_display_changed_thread";
  TVLX_LOG_AS(kName, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"==>");
  try {
    // An interrupt that came before the delay ends the thread here, before the action. Once the
    // action runs, an interrupt takes effect only at an interruption point inside it.
    boost::this_thread::interruption_point();
    tvlx_server_core_sleep_ms(TVLX_DISPLAY_CHANGED_DELAY_MS);
    action(*list);
  } catch (const boost::thread_interrupted&) {
    TVLX_LOG_AS(kName, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"thread interrupted");
  }
  TVLX_LOG_AS(kName, LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"<==");
}

// Takes the running thread out of its slot.
std::shared_ptr<boost::thread> take_thread() {
  boost::lock_guard<boost::mutex> guard(worker_lock());
  std::shared_ptr<boost::thread> thread;
  thread.swap(GLOBAL_CONTEXT.display_changed_thread);
  return thread;
}

// True when there was no thread or it ended in time, false when it was handed over still running.
bool end_thread(const std::shared_ptr<boost::thread>& thread) {
  if (!thread) return true;
  thread->interrupt();
  if (thread->try_join_for(kJoinTimeout)) return true;
  tvlx_server_core_worker_adopt(std::move(*thread));  // it owns its list and action; clean-up joins it
  return false;
}

}  // namespace

void tvlx_display_changed_worker_start(const TVLX_DISPLAY_LIST& list,
                                       std::function<void(const TVLX_DISPLAY_LIST&)> action) {
  end_thread(take_thread());
  auto copy = std::make_shared<TVLX_DISPLAY_LIST>(list);
  auto thread = std::make_shared<boost::thread>(display_changed_thread, copy, std::move(action));
  std::shared_ptr<boost::thread> previous;
  {
    boost::lock_guard<boost::mutex> guard(worker_lock());
    // The slot was emptied above, so a thread found here came from another start in between; it is
    // swapped out and ended after the lock is released.
    previous.swap(GLOBAL_CONTEXT.display_changed_thread);
    GLOBAL_CONTEXT.display_changed_thread = thread;
  }
  end_thread(previous);  // a start that raced this one
}

void tvlx_display_changed_worker_stop() {
  boost::lock_guard<boost::mutex> guard(worker_lock());
  // The thread stays in its slot, so a later join can still wait for it.
  if (GLOBAL_CONTEXT.display_changed_thread) GLOBAL_CONTEXT.display_changed_thread->interrupt();
}

bool tvlx_display_changed_worker_join() { return end_thread(take_thread()); }
