/*
 * Passes text to the installed sink, or else writes it to stderr as UTF-8 when that is enabled,
 * and otherwise drops it.
 */
#include "platform/system/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text/text.h"

namespace tvlx::platform {
namespace {

constinit std::atomic<DebugOutputSink> g_sink{nullptr};

bool stderr_enabled() {
  // The variable is read once, at the first output without a sink; later changes have no effect.
  static const bool enabled = [] {
    const char* v = std::getenv("TVLX_DEBUG_OUTPUT");
    return v != nullptr && std::strcmp(v, "stderr") == 0;
  }();
  return enabled;
}

}  // namespace

void debug_output(std::wstring_view text) {
  // One load serves both test and call, so a concurrent reset to null cannot come between them.
  if (DebugOutputSink sink = g_sink.load()) {
    sink(text);
    return;
  }
  if (stderr_enabled()) {
    const std::string utf8 = text::wide_to_utf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  }
}

void set_debug_output_sink(DebugOutputSink sink) { g_sink.store(sink); }

}  // namespace tvlx::platform
