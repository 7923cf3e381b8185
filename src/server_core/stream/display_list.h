// The display list: building it from the display configuration, comparing
// two lists, and marking the display a client shows. Pure functions.
#pragma once

#include <string>

#include "common/messages/message_records.h"
#include "platform/display/display_configuration.h"

enum : int8_t {
  TVLX_TOPOLOGY_SINGLE = 1,
  TVLX_TOPOLOGY_CLONE = 2,
  TVLX_TOPOLOGY_EXTEND = 4,
};

// The list the configuration describes; false when the path query failed
// (the caller keeps its current list).
bool tvlx_display_list_build(const tvlx::platform::DisplayConfiguration& config, TVLX_DISPLAY_LIST& out);

// Whether a client would see a difference: state, topology, count, and each
// display's position, size, scaled size and rotation. Names, targets and
// the virtual flag do not count.
bool tvlx_server_core_proc_manager_display_list_changed(const TVLX_DISPLAY_LIST& prev, const TVLX_DISPLAY_LIST& next);

// The client's copy: with `flag` 0 and app type 1 this system's virtual
// monitor is selected when present; otherwise the display of the client's
// current name, else the first primary one.
void tvlx_display_list_mark_selected(TVLX_DISPLAY_LIST& list, uint16_t client_app_type,
                                     const std::u16string& current_display_name, int flag);

// The display's name as text.
std::u16string tvlx_display_info_name(const TVLX_DISPLAY_INFO& info);
