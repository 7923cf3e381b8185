#include "platform/capture/x_error_trap.h"

#include <atomic>
#include <map>
#include <mutex>

namespace tvlx::platform {
namespace {

struct Watched {
  uint64_t token = 0;
  int error = 0;
  bool lost = false;
};

// Never taken around an X call: the handlers below run inside them.
std::mutex g_lock;
std::map<Display*, Watched> g_watched;
uint64_t g_next_token = 0;
// Read by whichever thread meets an error of another connection.
std::atomic<XErrorHandler> g_previous{nullptr};
std::atomic<XIOErrorHandler> g_previous_io{nullptr};

int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto found = g_watched.find(display);
    if (found != g_watched.end()) {
      if (found->second.error == 0) found->second.error = event->error_code;
      return 0;
    }
  }
  const XErrorHandler previous = g_previous;
  return previous != nullptr ? previous(display, event) : 0;
}

bool mark_lost(Display* display) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_watched.find(display);
  if (found == g_watched.end()) return false;
  found->second.lost = true;
  return true;
}

// A lost connection: Xlib's own handler ends the process, and so does its
// exit handler after it. For a watched display both return, so the call
// that met the loss fails, and the capture with it.
int on_io_error(Display* display) {
  if (mark_lost(display)) return 0;
  const XIOErrorHandler previous = g_previous_io;
  return previous != nullptr ? previous(display) : 0;
}

void on_lost(Display* display, void* /*unused*/) { mark_lost(display); }

}  // namespace

uint64_t x_error_trap_watch(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_previous = XSetErrorHandler(on_error);
    g_previous_io = XSetIOErrorHandler(on_io_error);
  });
  XSetIOErrorExitHandler(display, on_lost, nullptr);
  std::lock_guard<std::mutex> guard(g_lock);
  const uint64_t token = ++g_next_token;
  g_watched[display] = Watched{token};
  return token;
}

void x_error_trap_unwatch(Display* display, uint64_t token) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_watched.find(display);
  if (found != g_watched.end() && found->second.token == token) g_watched.erase(found);
}

int x_error_trap_take(Display* display) {
  if (!x_error_trap_lost(display)) XSync(display, False);
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_watched.find(display);
  if (found == g_watched.end()) return 0;
  const int error = found->second.error;
  found->second.error = 0;
  return error;
}

bool x_error_trap_lost(Display* display) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto found = g_watched.find(display);
  return found != g_watched.end() && found->second.lost;
}

}  // namespace tvlx::platform
