// The connection subsystem's worker threads (connect threads, the usbmux
// link thread, keep-alive, key-exchange timers, reconnects). Each is stopped
// by interruption and a timed join; every one is also tracked, so clean-up
// can wait for the last of them before the library is unloaded.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <functional>
#include <memory>

struct TvlxWorker {
  boost::thread thread;
  // Shared with the running thread, which may outlive this record.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  bool adopted = false;  // a thread started elsewhere: it sets no done flag
};
using TvlxWorkerPtr = std::shared_ptr<TvlxWorker>;

// Starts `body` on a new tracked thread; an empty pointer when none can be made.
TvlxWorkerPtr tvlx_server_core_worker_start(std::function<void()> body);
// Interrupts the worker and waits up to `limit` for it; true when it ended.
// A worker never waits for itself.
bool tvlx_server_core_worker_stop(const TvlxWorkerPtr& worker, std::chrono::milliseconds limit);
// Waits up to `limit` for a worker without interrupting it.
bool tvlx_server_core_worker_wait(const TvlxWorkerPtr& worker, std::chrono::milliseconds limit);
// Starts `body` in place of the worker in `slot`, after that one ended (or
// `predecessor_wait` passed): the caller never waits, and bodies queued on
// one slot run in order. The slot keeps the old worker when no thread can
// be made.
void tvlx_server_core_worker_queue(TvlxWorkerPtr& slot, std::chrono::milliseconds predecessor_wait,
                                   std::function<void()> body);
// Interrupts the worker in `slot` and starts `body` in its place; the new
// thread first waits up to `predecessor_wait` for the old one, so the
// caller never waits. The caller guards `slot`.
void tvlx_server_core_worker_replace(TvlxWorkerPtr& slot, std::chrono::milliseconds predecessor_wait,
                                     std::function<void()> body);
// A slot that serves requests on one worker, one at a time, with at most
// one request waiting: a request posted while another is served replaces
// the waiting one (the newest wins), so no stream of requests starts
// threads without bound. The caller guards the slot with a lock of its own.
struct TvlxRequestSlot {
  TvlxWorkerPtr worker;           // the serving worker
  bool running = false;           // a worker serves the slot
  std::function<void()> waiting;  // the newest request not yet started
};
// Posts `body` to the slot; with `supersede` the request being served is
// interrupted. `owner` keeps the slot and its lock alive while a worker
// serves it. Takes `lock`.
void tvlx_server_core_request_slot_post(std::shared_ptr<void> owner, boost::mutex& lock, TvlxRequestSlot& slot,
                                        std::function<void()> body, bool supersede);
// Drops the waiting request and hands over the serving worker, to be
// stopped by the caller; the caller holds the slot's lock.
TvlxWorkerPtr tvlx_server_core_request_slot_take_locked(TvlxRequestSlot& slot);
// Takes over a thread that outlived a bounded join (or whose last owner is
// the thread itself): it is joined once it ends, by a later start or at the
// latest by the drain, so no thread of the library outlives its clean-up.
void tvlx_server_core_worker_adopt(boost::thread thread);
// Interrupts every tracked worker and joins them all (clean-up).
void tvlx_server_core_worker_drain_all();
