/*
 * Turns decoded tablet events into reports for the virtual HID devices. Stylus and touch positions
 * are first mapped to the display the client shows, using its scaling mode and the current display
 * topology; keyboard events are passed on byte for byte. Each function logs a failed transfer and
 * returns its code, with 0 for success.
 */
#include "server_core/connection/tablet_input.h"

#include <cstring>
#include <memory>

#include "common/log/logger.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/devices/hid_manager.h"
#include "server_core/devices/input_mapping.h"
#include "server_core/stream/proc_manager.h"

namespace {

constexpr uint16_t kPhaseBegin = 1;
constexpr uint16_t kPhaseEnd = 4;
constexpr uint8_t kInRangeOnly = 0x10;

// Takes a fresh copy of the display list on each call, so a changed topology applies from the next
// event on.
int8_t current_topology_mode() {
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  tvlx_server_core_proc_manager_copy_display_list(list.get());
  return list->topology_mode;
}

// The position on the display the client shows, by its scaling mode.
InputPosition mapped(__TVLX_CLIENT_CONTEXT& context, int8_t topology_mode, uint16_t x, uint16_t y) {
  return update_input_position(tvlx_server_core_client_current_display(context), context.display_scaling.load(), topology_mode,
                               {x, y});
}

}  // namespace

int tvlx_server_core_client_process_stylus_event(const ClientContextPtr& context, const TVLX_STYLUS_EVENT& event) {
  const InputPosition position = mapped(*context, current_topology_mode(), event.x, event.y);
  HNVHIDBUSLIB_STYLUS_INPUT input{};
  // A stroke's first and last reports are hover only: in range, no tip or buttons.
  input.attr = event.phase == kPhaseBegin || event.phase == kPhaseEnd ? kInRangeOnly : event.attr;
  input.x_pos = position.x;
  input.y_pos = position.y;
  input.pressure = event.pressure;
  input.x_tilt = event.tilt_x;
  input.y_tilt = event.tilt_y;
  const int ret =
      tvlx_server_core_hid_manager_hnvhidbuslib_transfer_stylus_input(&input, context->client_info.client_app_type);
  if (ret != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"transfer_stylus_input failed. error_code : %d", ret);
  return ret;
}

int tvlx_server_core_client_process_touch_event(const ClientContextPtr& context, const TVLX_TOUCH_EVENT& event) {
  // Read once per event, so both contacts are mapped with the same topology even if it changes in
  // between.
  const int8_t topology_mode = current_topology_mode();
  const TVLX_TOUCH_CONTACT first = event.contacts[0];
  const TVLX_TOUCH_CONTACT second = event.contacts[1];
  const InputPosition p1 = mapped(*context, topology_mode, first.x, first.y);
  const InputPosition p2 = mapped(*context, topology_mode, second.x, second.y);
  HNVHIDBUSLIB_TOUCH_INPUT input{};
  input.t1_attr = first.touch_bits;
  input.t1_contact_id = first.contact_id;
  input.t1_x_pos = p1.x;
  input.t1_y_pos = p1.y;
  // The second contact is filled in even for a single finger; active_contact_cnt tells how many of
  // the two count.
  input.t2_attr = second.touch_bits;
  input.t2_contact_id = second.contact_id;
  input.t2_x_pos = p2.x;
  input.t2_y_pos = p2.y;
  // The report has room for two contacts, so a count of 5 becomes 2, while 0 and 1 stay as they
  // are.
  input.active_contact_cnt = event.contact_count > 2 ? 2 : event.contact_count;
  const int ret =
      tvlx_server_core_hid_manager_hnvhidbuslib_transfer_touch_input(&input, context->client_info.client_app_type);
  if (ret != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"transfer_finger_input failed. error_code : %d", ret);
  // Depends on the first contact only and is sent even when the transfer failed. A second finger
  // that lifts while the first stays down sends nothing.
  if (first.phase == kPhaseEnd) tvlx_server_core_agent_manager_send_touch_end_notification(context);
  return ret;
}

int tvlx_server_core_client_process_keyboard_event(const ClientContextPtr& context, const TVLX_KEYBOARD_EVENT& event) {
  // The copy below needs both structures to have the same size; this stops the build if one of
  // them grows. It does not compare the field order, which has to be kept equal by hand.
  static_assert(sizeof(HNVHIDBUSLIB_KEYBOARD_INPUT) == sizeof(TVLX_KEYBOARD_EVENT));
  HNVHIDBUSLIB_KEYBOARD_INPUT input{};
  std::memcpy(&input, &event, sizeof(input));
  const int ret = tvlx_server_core_hid_manager_hnvhidbuslib_transfer_keyboard_input(&input);
  if (ret != 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"transfer_keyboard_input failed. error_code : %d", ret);
  return ret;
}
