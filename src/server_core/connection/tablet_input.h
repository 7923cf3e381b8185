// The tablet's pen, touch and keyboard messages (data connection), handed to
// the input mapping: 0, or the HID manager's code.
#pragma once

#include "common/tablet_protocol/tablet_records.h"
#include "server_core/connection/client_context.h"

int tvlx_server_core_client_process_stylus_event(const ClientContextPtr& context, const TVLX_STYLUS_EVENT& event);
int tvlx_server_core_client_process_touch_event(const ClientContextPtr& context, const TVLX_TOUCH_EVENT& event);
int tvlx_server_core_client_process_keyboard_event(const ClientContextPtr& context, const TVLX_KEYBOARD_EVENT& event);
