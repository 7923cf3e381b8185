#include "agent/link/sender_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tvlx::agent {
namespace {

std::mutex g_lock;
std::condition_variable g_idle;
int g_running = 0;

}  // namespace

void sender_threads_start(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_running;
  }
  try {
    std::thread([body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> hold(g_lock);
      --g_running;
      g_idle.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> hold(g_lock);
    --g_running;
    throw;
  }
}

bool sender_threads_drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(g_lock);
  return g_idle.wait_for(hold, limit, [] { return g_running == 0; });
}

int sender_threads_running() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_running;
}

}  // namespace tvlx::agent
