// The debugger-output channel (OutputDebugString). Nothing listens unless
// TVLX_DEBUG_OUTPUT=stderr is set or a test installs a sink.
#pragma once

#include <string_view>

namespace tvlx::platform {

void debug_output(std::wstring_view text);

using DebugOutputSink = void (*)(std::wstring_view text);
// Replaces the sink of this module copy; null restores the default.
void set_debug_output_sink(DebugOutputSink sink);

}  // namespace tvlx::platform
