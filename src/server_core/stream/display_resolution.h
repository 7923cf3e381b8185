// The virtual monitor's mode after a tablet set its virtual display: the
// monitor of the current display list, the change of its resolution asked
// of the system, and the last used resolution kept per tablet.
#pragma once

#include <string>

#include "common/messages/message_records.h"
#include "common/tablet_protocol/tablet_records.h"
#include "server_core/connection/client_context.h"

// This system's virtual monitor in the current display list (app type 1
// only); false when the list has none.
bool tvlx_server_core_client_get_virtual_display_info_from_proc_manager(const ClientContextPtr& context,
                                                                        TVLX_DISPLAY_INFO* out);
// Sets the monitor to width x height, or to the tablet's preferred entry
// when either is below 1.
void tvlx_server_core_client_change_virtual_display_resolution(const ClientContextPtr& context,
                                                               const TVLX_DISPLAY_INFO& display,
                                                               const TVLX_VIRTUAL_DISPLAY_INFO& resolutions,
                                                               int width, int height);
// Asks for the mode and, once the display list shows it, stores it as the
// tablet's last used resolution.
void tvlx_server_core_client_try_change_display_settings(const ClientContextPtr& context,
                                                         const TVLX_DISPLAY_INFO& display, int width, int height);
// ChangeDisplaySettingsExW for the display: 0, or 1 when refused.
int tvlx_server_core_proc_manager_change_display_settings(const std::u16string& device_name, int width, int height);
// On a display change: the first tablet with a key-exchanged or
// connected route keeps the size of the list's virtual monitor.
void tvlx_server_core_proc_manager_store_last_used_resolution(const TVLX_DISPLAY_LIST& list);
