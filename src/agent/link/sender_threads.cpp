#include "agent/link/sender_threads.h"

#include "agent/link/thread_set.h"

namespace tvlx::agent {
namespace {

// Never destroyed: a sender still in the core at exit must not meet a set
// that static destruction has taken away.
ThreadSet& senders() {
  static ThreadSet* set = new ThreadSet;
  return *set;
}

}  // namespace

void sender_threads_start(std::function<void()> body) { senders().start(std::move(body)); }

bool sender_threads_drain(std::chrono::milliseconds limit) { return senders().drain(limit); }

int sender_threads_running() { return senders().running(); }

}  // namespace tvlx::agent
