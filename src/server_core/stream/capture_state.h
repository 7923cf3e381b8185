// The process-wide capture state the agent reads: 1 while any tablet's
// capture runs. Each capture thread counts itself in once its capture
// started and out when it stops, so one tablet's stop leaves the state of
// the others alone.
#pragma once

void tvlx_server_core_capture_state_enter();
// The last one out also clears the capture size.
void tvlx_server_core_capture_state_leave();
