// The exports of the server core library, as the agent calls them: start-up
// and clean-up by flag bits, the agent's Windows-event forwards, and the
// agent link's entry. The agent loads the library at run time and finds each
// export by name; the *_fn types are what it casts the addresses to.
#pragma once

#include <cstdint>

#include "common/messages/message.h"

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

// Types of the exports, for looking them up by name.
using tvlx_server_core_init_fn = int (*)(int flags, int reserved);
using tvlx_server_core_cleanup_fn = void (*)(int flags);
using tvlx_server_core_get_capture_state_fn = int (*)();
using tvlx_server_core_get_resolution_width_fn = int (*)();
using tvlx_server_core_get_resolution_height_fn = int (*)();
using tvlx_server_core_noti_display_changed_fn = int (*)();
using tvlx_server_core_noti_power_state_changed_fn = int (*)(int state);
using tvlx_server_core_noti_session_state_change_fn = int (*)(int event);
using tvlx_server_core_noti_usb_changed_fn = int (*)(int event_type);
using tvlx_core_process_message_fn = int (*)(__TVLX_MESSAGE_HEADER* message);
