// Notifications the core sends to the agent. Each builds its block and
// hands it to the asynchronous sender; a failed send is logged and freed.
#pragma once

#include <cstdint>

#include "server_core/connection/client_context.h"

// 200; -1 when the agent is not loaded or the block cannot be allocated.
int tvlx_server_core_agent_send_connect_status_notification(const ClientContextPtr& context,
                                                           uint16_t status);
// 10
void tvlx_server_core_agent_manager_send_display_changed_notification(const ClientContextPtr& context);
// 210
void tvlx_server_core_agent_manager_send_connect_type_notification(const ClientContextPtr& context,
                                                                   uint16_t usb_state,
                                                                   uint16_t wifi_state);
// 205; 0 once the agent link took it.
int tvlx_server_core_agent_send_amds_state_notification(uint16_t state);
// 223
int tvlx_server_core_agent_send_device_changed_notification();
// 222, on the tablet's notice worker: one at a time, the newest waiting.
void tvlx_server_core_agent_manager_send_touch_end_notification(const ClientContextPtr& context);
// 224, then 223
void tvlx_server_core_agent_manager_send_capture_init_notification();
// 401 with an alert code such as "A0030002".
int tvlx_server_core_agent_send_error_alert_notification(const char16_t* code);
