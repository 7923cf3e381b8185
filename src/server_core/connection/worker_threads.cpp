#include "server_core/connection/worker_threads.h"

#include <list>

namespace {

boost::mutex& registry_lock() {
  static boost::mutex lock;
  return lock;
}

// Destroyed at process exit, possibly while a worker still runs: a thread
// touches only its own done flag and what its body holds, never its record.
std::list<TvlxWorkerPtr>& registry() {
  static std::list<TvlxWorkerPtr> workers;
  return workers;
}

void reap_finished_locked() {
  auto& workers = registry();
  for (auto it = workers.begin(); it != workers.end();) {
    const bool self = (*it)->thread.get_id() == boost::this_thread::get_id();
    if ((*it)->adopted) {
      if (!self && (*it)->thread.try_join_for(boost::chrono::milliseconds(0)))
        it = workers.erase(it);
      else
        ++it;
    } else if ((*it)->done->load()) {
      if ((*it)->thread.joinable() && (*it)->thread.get_id() != boost::this_thread::get_id()) (*it)->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

TvlxWorkerPtr tvlx_server_core_worker_start(std::function<void()> body) {
  auto worker = std::make_shared<TvlxWorker>();
  boost::lock_guard<boost::mutex> guard(registry_lock());
  reap_finished_locked();
  try {
    // The thread holds its done flag, never the record: the record may be
    // freed (its last owner gone) while the body still runs.
    worker->thread = boost::thread([body = std::move(body), done = worker->done]() mutable {
      // The body's captures (often the owner of this worker) go with it,
      // not with the thread object, which lives on until it is joined.
      std::function<void()> run = std::move(body);
      try {
        run();
      } catch (const boost::thread_interrupted&) {
      } catch (...) {
      }
      run = nullptr;
      done->store(true);
    });
  } catch (const boost::thread_resource_error&) {
    return {};
  }
  registry().push_back(worker);
  return worker;
}

void tvlx_server_core_worker_adopt(boost::thread thread) {
  if (!thread.joinable()) return;
  auto worker = std::make_shared<TvlxWorker>();
  worker->thread = std::move(thread);
  worker->adopted = true;
  boost::lock_guard<boost::mutex> guard(registry_lock());
  reap_finished_locked();
  registry().push_back(std::move(worker));
}

bool tvlx_server_core_worker_wait(const TvlxWorkerPtr& worker, std::chrono::milliseconds limit) {
  if (!worker) return true;
  if (worker->thread.get_id() == boost::this_thread::get_id()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!worker->done->load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
  }
  return true;
}

bool tvlx_server_core_worker_stop(const TvlxWorkerPtr& worker, std::chrono::milliseconds limit) {
  if (!worker) return true;
  worker->thread.interrupt();
  return tvlx_server_core_worker_wait(worker, limit);
}

void tvlx_server_core_worker_queue(TvlxWorkerPtr& slot, std::chrono::milliseconds predecessor_wait,
                                   std::function<void()> body) {
  TvlxWorkerPtr previous = slot;
  auto next = tvlx_server_core_worker_start([previous, predecessor_wait, body = std::move(body)] {
    tvlx_server_core_worker_wait(previous, predecessor_wait);
    body();
  });
  if (next) slot = next;
}

void tvlx_server_core_worker_replace(TvlxWorkerPtr& slot, std::chrono::milliseconds predecessor_wait,
                                     std::function<void()> body) {
  if (slot) slot->thread.interrupt();
  tvlx_server_core_worker_queue(slot, predecessor_wait, std::move(body));
}

namespace {

// Serves `next`, then each request that waits meanwhile.
void serve_request_slot(boost::mutex& lock, TvlxRequestSlot& slot, std::function<void()> next) {
  for (;;) {
    try {
      next();
    } catch (const boost::thread_interrupted&) {
    }
    next = nullptr;
    boost::lock_guard<boost::mutex> guard(lock);
    if (!slot.waiting) {
      slot.running = false;
      return;
    }
    next.swap(slot.waiting);
    // An interruption meant for the request served before this one.
    try {
      boost::this_thread::interruption_point();
    } catch (const boost::thread_interrupted&) {
    }
  }
}

}  // namespace

void tvlx_server_core_request_slot_post(std::shared_ptr<void> owner, boost::mutex& lock, TvlxRequestSlot& slot,
                                        std::function<void()> body, bool supersede) {
  boost::lock_guard<boost::mutex> guard(lock);
  if (slot.running) {
    slot.waiting = std::move(body);
    if (supersede && slot.worker) slot.worker->thread.interrupt();
    return;
  }
  // A request that finds the slot idle is served at once: it never waits,
  // so nothing replaces it.
  auto worker = tvlx_server_core_worker_start([owner = std::move(owner), &lock, &slot, first = std::move(body)]() mutable {
    serve_request_slot(lock, slot, std::move(first));
  });
  if (!worker) return;
  slot.worker = std::move(worker);
  slot.running = true;
}

TvlxWorkerPtr tvlx_server_core_request_slot_take_locked(TvlxRequestSlot& slot) {
  slot.waiting = nullptr;
  TvlxWorkerPtr worker;
  worker.swap(slot.worker);
  return worker;
}

void tvlx_server_core_worker_drain_all() {
  // Workers started while draining are picked up by the next pass; clean-up
  // stops every producer first, so the passes are bounded.
  for (int pass = 0; pass < 100; ++pass) {
    std::list<TvlxWorkerPtr> taken;
    {
      boost::lock_guard<boost::mutex> guard(registry_lock());
      taken.swap(registry());
    }
    if (taken.empty()) return;
    for (auto& w : taken) w->thread.interrupt();
    for (auto& w : taken)
      if (w->thread.joinable() && w->thread.get_id() != boost::this_thread::get_id()) w->thread.join();
  }
}
