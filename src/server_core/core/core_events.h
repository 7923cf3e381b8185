// The core's handling of the Windows events the agent forwards.
#pragma once

// Suspend keeps the system awake until connected tablets are let go;
// resume connects them again. Returns `state`.
int tvlx_server_core_process_power_state_changed(int state);
// A console or remote session connect restarts the adb device scan.
int tvlx_server_core_process_session_state_change(int event);
// A device arrival or removal restarts the adb device scan.
int tvlx_server_core_process_usb_changed(int event_type);
