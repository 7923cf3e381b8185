/*
 * Keeps at most one pending save, a path with its text, which a worker thread takes and writes to
 * disk. While a worker is registered, a save only fills that slot and returns; otherwise it writes
 * on the caller's thread. Start, stop and save all go through the saver lock, so a save lands
 * either before a stop, which then writes it, or after it, on the caller's thread.
 */
#include "server_core/settings/config_saver.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "common/log/logger.h"
#include "platform/files/file_io.h"

namespace {

// `lock` guards `waiting` and `stopping`; `changed` is signalled after either is set.
struct Saver {
  boost::mutex lock;
  boost::condition_variable changed;
  std::optional<std::pair<std::string, std::string>> waiting;  // path, text
  bool stopping = false;
};

// The running saver; the worker holds its own reference.
boost::mutex& saver_lock() {
  static boost::mutex lock;
  return lock;
}
std::shared_ptr<Saver>& running_saver() {
  static std::shared_ptr<Saver> saver;
  return saver;
}
boost::thread& saver_thread() {
  static boost::thread thread;
  return thread;
}

// Written one at a time: the worker and a save made at once share the
// temporary file's name.
boost::mutex& write_lock() {
  static boost::mutex lock;
  return lock;
}

bool write_now(const std::string& path, const std::string& text) {
  boost::lock_guard<boost::mutex> guard(write_lock());
  std::string error;
  if (tvlx::platform::write_file_atomically(path, text, &error)) return true;
  TVLX_LOG_AS("tvlx_server_core_config_save", LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
              L"failed to write configuration file. ec: %S", error.c_str());
  return false;
}

void run(const std::shared_ptr<Saver>& saver) {
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      boost::unique_lock<boost::mutex> guard(saver->lock);
      while (!saver->waiting && !saver->stopping) saver->changed.wait(guard);
      if (!saver->waiting) return;  // stopping, nothing left to write
      next = std::move(*saver->waiting);
      // Moving out of the pair leaves the optional engaged, so without the reset the loop would go
      // on to write the moved-from text.
      saver->waiting.reset();
    }
    // Written with the state lock released, so new saves can queue meanwhile. The result is
    // dropped: the queuing caller has already been told true, and a failure is logged in
    // write_now.
    write_now(next.first, next.second);
  }
}

}  // namespace

int tvlx_server_core_config_saver_start() {
  boost::lock_guard<boost::mutex> guard(saver_lock());
  if (running_saver()) return 0;
  auto saver = std::make_shared<Saver>();
  try {
    saver_thread() = boost::thread([saver] { run(saver); });
  } catch (const boost::thread_resource_error&) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"settings saver not started: saves are written at once");
    return 0;
  }
  running_saver() = std::move(saver);
  return 0;
}

void tvlx_server_core_config_saver_stop() {
  // Held until the join is over; the worker never takes this lock, so it can still finish.
  boost::lock_guard<boost::mutex> guard(saver_lock());
  std::shared_ptr<Saver> saver;
  saver.swap(running_saver());
  if (!saver) return;
  {
    boost::lock_guard<boost::mutex> state(saver->lock);
    // Set under the state lock, or the worker could miss the wake-up between its check and its
    // wait.
    saver->stopping = true;
  }
  saver->changed.notify_all();
  if (saver_thread().joinable()) saver_thread().join();
}

bool tvlx_server_core_config_saver_write(const std::string& path, std::string text) {
  std::shared_ptr<Saver> saver;
  {
    boost::lock_guard<boost::mutex> guard(saver_lock());
    saver = running_saver();
    if (saver) {
      // Queued under the saver lock: a stop that follows writes it.
      {
        boost::lock_guard<boost::mutex> state(saver->lock);
        // Replaces a text not yet taken.
        saver->waiting.emplace(path, std::move(text));
      }
      saver->changed.notify_one();
      return true;
    }
  }
  return write_now(path, text);
}
