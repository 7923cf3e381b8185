// The exports of the server core library: start-up and clean-up by flag
// bits, the agent's Windows-event forwards, and the agent link's entry.
#pragma once

#include <cstdint>

#include "common/message.h"

#define TVLX_CORE_EXPORT __attribute__((visibility("default")))

// Start-up and clean-up flag bits; the agent passes -1 (all).
enum : int {
  TVLX_CORE_INIT_DISPLAY_MANAGER = 0x01,
  TVLX_CORE_INIT_CONFIG_MANAGER = 0x02,
  TVLX_CORE_INIT_HID_MANAGER = 0x04,
  TVLX_CORE_INIT_AGENT_MANAGER = 0x08,
  TVLX_CORE_INIT_CONNECTION_MANAGER = 0x10,
  TVLX_CORE_INIT_PROC_MANAGER = 0x20,
  TVLX_CORE_INIT_DISCOVERY_MANAGER = 0x40,
};

struct __GLOBAL_CONTEXT;

extern "C" {
TVLX_CORE_EXPORT int tvlx_server_core_init(int flags, int reserved);
TVLX_CORE_EXPORT void tvlx_server_core_cleanup(int flags);
TVLX_CORE_EXPORT int tvlx_server_core_get_capture_state();
TVLX_CORE_EXPORT int tvlx_server_core_get_resolution_width();
TVLX_CORE_EXPORT int tvlx_server_core_get_resolution_height();
TVLX_CORE_EXPORT int tvlx_server_core_noti_display_changed();
TVLX_CORE_EXPORT int tvlx_server_core_noti_power_state_changed(int state);
TVLX_CORE_EXPORT int tvlx_server_core_noti_session_state_change(int event);
TVLX_CORE_EXPORT int tvlx_server_core_noti_usb_changed(int event_type);
// Handles one agent message on the calling thread, then frees it.
TVLX_CORE_EXPORT int tvlx_core_process_message(__TVLX_MESSAGE_HEADER* message);
}

// Exported under its C++ name; returns the library's GLOBAL_CONTEXT.
TVLX_CORE_EXPORT __GLOBAL_CONTEXT& tvlx_server_core_get_context();

// The handlers behind the event exports.
int tvlx_server_core_process_power_state_changed(int state);
int tvlx_server_core_process_session_state_change(int event);
int tvlx_server_core_process_usb_changed(int event_type);
