// X errors of the capture's own display connections, kept for them to ask
// about instead of ending the process. Xlib has one error handler for the
// whole process; errors of any connection not watched here go on to the
// handler that was there before, so the rest of the program sees no change.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace tvlx::platform {

// Starts watching a display just opened; the token is for the unwatch (a
// closed display's address may be reused by the next one opened).
uint64_t x_error_trap_watch(Display* display);
// After XCloseDisplay: the display is forgotten unless another took its place.
void x_error_trap_unwatch(Display* display, uint64_t token);
// The code of the first protocol error on the display since the last call
// (0 when none), and forgets it. Requests already sent are synced first.
int x_error_trap_take(Display* display);
// Whether the connection to the server was lost; every later call on it fails.
bool x_error_trap_lost(Display* display);

}  // namespace tvlx::platform
