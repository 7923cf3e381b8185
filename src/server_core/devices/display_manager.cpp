/*
 * Plugs the virtual monitor in and out through the idd_ calls and looks in the current display
 * list to see what Windows shows. A request for a virtual display checks the modes, frees a
 * monitor that is still connected, hands over the mode list, connects, and polls until the monitor
 * is listed. The decide function later compares a display name with the same list and connects or
 * disconnects to match. Both send the mode list before they connect. The manager object in
 * GLOBAL_CONTEXT only marks the span between init and clean-up here; the other functions do not
 * consult it.
 */
#include "server_core/devices/display_manager.h"

#include <algorithm>
#include <memory>

#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/text/text.h"
#include "display_client/vdispiddlib.h"
#include "server_core/agent_link/agent_notifications.h"
#include "server_core/core/global_context.h"
#include "server_core/core/sleep.h"
#include "server_core/settings/config_manager.h"
#include "server_core/stream/display_list.h"
#include "server_core/stream/proc_manager.h"

namespace {

constexpr uint16_t kVirtualProductCode = 3;
// 20 rounds of 500 ms: a new monitor gets about 10 seconds to appear in the display list.
constexpr int kWaitRounds = 20;
constexpr int kWaitMs = 500;
constexpr int kReplugPauseMs = 1000;

// Each call takes a new copy, so a polling loop sees changes; a caller that needs one consistent
// view must keep the copy it got.
std::unique_ptr<TVLX_DISPLAY_LIST> current_list() {
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  tvlx_server_core_proc_manager_copy_display_list(list.get());
  return list;
}

bool names_equal_ignoring_case(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, so "DISPLAY1" equals "display1", but accented letters must match exactly.
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Holds only for app 1: with any other value even a display with the right product code is not
// counted as the own one. Only the first target is looked at.
bool is_own_virtual_display(const TVLX_DISPLAY_INFO& info, uint16_t app) {
  return info.virtual_display == 1 && info.targets[0].edid_product_code_id == kVirtualProductCode && app == 1;
}

}  // namespace

int tvlx_server_core_display_manager_init() {
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.display_manager, std::make_shared<__DISPLAY_MANAGER>());
  // A monitor left plugged in by an earlier run goes.
  idd_disconnect(1);
  return 0;
}

void tvlx_server_core_display_manager_cleanup() {
  // A failed start-up runs every clean-up step, so this can be reached without an init; the
  // monitor is then left alone.
  if (!tvlx_server_core_manager_load(GLOBAL_CONTEXT.display_manager)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"display manager is null.");
    return;
  }
  idd_disconnect(1);
  tvlx_server_core_manager_store(GLOBAL_CONTEXT.display_manager, {});
}

// Requests beyond TVLX_IDD_MAX_RESOLUTIONS are dropped from the end, and unused entries stay zero.
// Every mode gets the same fixed refresh rate.
TVLX_IDD_RESOLUTION_LIST tvlx_display_manager_resolution_list(const std::vector<VirtualDisplayResolution>& request) {
  TVLX_IDD_RESOLUTION_LIST list{};
  list.count = static_cast<uint32_t>(std::min<size_t>(request.size(), TVLX_IDD_MAX_RESOLUTIONS));
  for (uint32_t i = 0; i < list.count; ++i) {
    list.entries[i] = {request[i].width, request[i].height, request[i].preferred, TVLX_VIRTUAL_DISPLAY_REFRESH};
  }
  return list;
}

int tvlx_server_core_display_manager_set_virtual_display(uint16_t app,
                                                         const std::vector<VirtualDisplayResolution>& request,
                                                         const std::u16string& current_display_name,
                                                         TVLX_IDD_RESOLUTION_LIST* stored) {
  // A mode the stream cannot serve is refused as the driver refuses a bad
  // one, before anything changes: its surface alone could be gigabytes.
  const TVLX_IDD_RESOLUTION_LIST list = tvlx_display_manager_resolution_list(request);
  // One unfit mode refuses the whole request. Modes cut off by the limit are not checked, as they
  // are never sent.
  for (uint32_t i = 0; i < list.count; ++i) {
    if (tvlx_capture_picture_fits(list.entries[i].width, list.entries[i].height)) continue;
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"resolution %d x %d not served, refused", list.entries[i].width,
             list.entries[i].height);
    return TVLX_DISPLAY_MANAGER_FAILED;
  }
  if (idd_device_available(app) == 0) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"virtual display not avilable or already connected");
    // Not available can mean that there is no device or that its monitor is already connected, and
    // the connect state tells the two apart. `state` starts at 0, so a query that fails without
    // setting it ends as unavailable.
    char state = 0;
    if (idd_get_connect_state(app, &state) != 0) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"get connect state failed.");
    }
    if (state == 0) return TVLX_DISPLAY_MANAGER_UNAVAILABLE;
    if (idd_disconnect(app) < 0) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"virtual display disconnect error");
      return TVLX_DISPLAY_MANAGER_FAILED;
    }
    // Leaves one second between unplugging the old monitor and connecting it again below.
    tvlx_server_core_sleep_ms(kReplugPauseMs);
  }
  // Filled before the driver is called, so the caller has the new list even if a later step fails;
  // the earlier returns leave it untouched.
  if (stored != nullptr) *stored = list;
  const int set = idd_set_resolution_list(app, &list);
  if (set != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"idd_set_resolution_list, result: %d", set);
    return TVLX_DISPLAY_MANAGER_FAILED;
  }
  // The client shows a display Windows has: the monitor stays out.
  const auto displays = current_list();
  // The count is capped at the array's size, so a larger reported count cannot read past the end.
  for (int i = 0; i < std::min<int>(displays->display_info_count, TVLX_MAX_DISPLAYS); ++i) {
    if (names_equal_ignoring_case(tvlx_display_info_name(displays->display_info[i]), current_display_name)) return 0;
  }
  const int connected = idd_connect(app);
  if (connected != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"idd_connect error, result: %d", connected);
    return TVLX_DISPLAY_MANAGER_FAILED;
  }
  // Running out of rounds is not an error: the code goes on and returns 0, so success does not
  // prove that the monitor is listed.
  for (int round = 0; round < kWaitRounds; ++round) {
    if (tvlx_server_core_display_manager_virtual_display_exists(app)) {
      TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_DEVICE, L"virtual display found, wait_count: %d", round);
      break;
    }
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_DEVICE, L"virtual display not found, wait_count: %d", round);
    tvlx_server_core_sleep_ms(kWaitMs);
  }
  const auto checked = tvlx_server_core_config_manager_get_clone_mode_checked();
  // A missing setting counts as not checked. The topology is logged once and the setting stored as
  // 1, so later calls skip this.
  if (!checked || *checked != 1) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"display_topology_mode: %d", current_list()->topology_mode);
    tvlx_server_core_config_manager_set_clone_mode_checked(1);
  }
  return 0;
}

int tvlx_server_core_display_manager_decide_virtual_display_state(const ClientContextPtr& context,
                                                                  const std::u16string& display_name,
                                                                  uint16_t app) {
  // Starts from "not listed, so connect". A matching name clears that, and then only a display
  // other than the own virtual one asks for a disconnect. For app 1, a match with product code 3
  // leaves both at 0 and nothing changes, while a match with a physical display gives deactivate
  // 1. If several names match, the last one decides.
  int activate = 1;
  int deactivate = 0;
  const auto displays = current_list();
  for (int i = 0; i < std::min<int>(displays->display_info_count, TVLX_MAX_DISPLAYS); ++i) {
    const TVLX_DISPLAY_INFO& info = displays->display_info[i];
    if (!names_equal_ignoring_case(tvlx_display_info_name(info), display_name)) continue;
    activate = 0;
    deactivate = is_own_virtual_display(info, app) ? 0 : 1;
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"decide virtual display state - activate : %d, deactivate : %d",
           activate, deactivate);
  int result = 0;
  if (deactivate == 1) {
    if (idd_driver_available() == 1) {
      // Only a disconnect that succeeded reports a switch; otherwise the result stays 0.
      if (idd_disconnect(app) == 0) result = TVLX_DISPLAY_MANAGER_SWITCHED;
    } else {
      tvlx_server_core_agent_send_error_alert_notification(TVLX_ALERT_VIRTUAL_DISPLAY_MISSING);
    }
  }
  if (activate == 1) {
    if (idd_driver_available() == 1) {
      // Without a context an empty list is sent, with a count of 0.
      const TVLX_IDD_RESOLUTION_LIST stored = context ? context->virtual_display_resolutions : TVLX_IDD_RESOLUTION_LIST{};
      const int set = idd_set_resolution_list(app, &stored);
      if (set != 0) {
        TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"idd_set_resolution_list failed, result: %d", set);
        return TVLX_DISPLAY_MANAGER_FAILED;
      }
      if (idd_connect(app) == 0) result = TVLX_DISPLAY_MANAGER_SWITCHED;
    } else {
      tvlx_server_core_agent_send_error_alert_notification(TVLX_ALERT_VIRTUAL_DISPLAY_MISSING);
    }
  }
  return result;
}

int tvlx_server_core_display_manager_get_virtual_display(uint16_t app, uint8_t* connect_state) {
  if (idd_device_available(app) == 0) TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"virtual display not available");
  char state = 0;
  const int result = idd_get_connect_state(app, &state);
  // Written even when the query failed, so the caller should read it only if the return value is
  // 0.
  if (connect_state != nullptr) *connect_state = static_cast<uint8_t>(state);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"idd_get_connect_state, result: %d, connect_state: %d", result, state);
  return result < 0 ? TVLX_DISPLAY_MANAGER_UNAVAILABLE : 0;
}

bool tvlx_server_core_display_manager_device_available(uint16_t app) { return idd_device_available(app) != 0; }

bool tvlx_server_core_display_manager_virtual_display_exists(uint16_t app) {
  const auto displays = current_list();
  for (int i = 0; i < std::min<int>(displays->display_info_count, TVLX_MAX_DISPLAYS); ++i) {
    const TVLX_DISPLAY_INFO& info = displays->display_info[i];
    // The first display flagged as virtual ends the search with true; product code and app only
    // choose the log line.
    if (info.virtual_display != 1) continue;
    const std::wstring name = tvlx::text::utf16_to_wide(tvlx_display_info_name(info));
    if (is_own_virtual_display(info, app)) {
      TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_DEVICE, L"found tavolina virtual display, display_name: %s", name.c_str());
    } else {
      TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_DEVICE, L"found unknown virtual display (product %d), display_name: %s",
               info.targets[0].edid_product_code_id, name.c_str());
    }
    return true;
  }
  return false;
}

// Hands back the raw idd_ result, not one of the TVLX_DISPLAY_MANAGER codes.
int tvlx_server_core_display_manager_disconnect(uint16_t app) { return idd_disconnect(app); }
