/*
 * Answers each stylus, touch and keyboard event with the code 14 and drops it; neither the context
 * nor the event is read.
 */
#include "server_core/connection/tablet_input.h"

#include "common/log/logger.h"

int tvlx_server_core_client_process_stylus_event(const ClientContextPtr& context, const TVLX_STYLUS_EVENT& event) {
  return 14;  // no HID library yet
}

int tvlx_server_core_client_process_touch_event(const ClientContextPtr& context, const TVLX_TOUCH_EVENT& event) {
  return 14;
}

int tvlx_server_core_client_process_keyboard_event(const ClientContextPtr& context, const TVLX_KEYBOARD_EVENT& event) {
  return 14;
}
