/*
 * Brings a tablet's virtual monitor to a wanted size and records that size as the tablet's last
 * used resolution. The monitor's record is picked from the display list, the change function
 * settles which size is wanted, and a request goes to the system only when the record shows a
 * different one. The size is stored after a later copy of the display list shows it, so a change
 * that was accepted but never appeared leaves the stored value alone. A second path stores the
 * size straight from a list handed in, without asking for a change.
 */
#include "server_core/stream/display_resolution.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/display/display_settings.h"
#include "server_core/connection/client_list.h"
#include "server_core/core/sleep.h"
#include "server_core/settings/config_client.h"
#include "server_core/stream/display_list.h"
#include "server_core/stream/proc_manager.h"

namespace {

constexpr uint16_t kVirtualProductCode = 3;
constexpr int kModeCheckRounds = 5;
constexpr int kModeCheckPauseMs = 300;

// The target count is tested before targets[0] is read, so a display without targets is turned
// down and not judged by an entry its count does not cover.
bool is_own_virtual_display(const TVLX_DISPLAY_INFO& d) {
  return d.virtual_display != 0 && d.target_info_count >= 1 && d.targets[0].edid_product_code_id == kVirtualProductCode;
}

// Takes a new copy of the display list on each call, so repeated calls can notice a change that
// arrived in between. Name, width and height must all match on the same entry.
bool list_shows_mode(const std::u16string& name, int width, int height) {
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  tvlx_server_core_proc_manager_copy_display_list(list.get());
  // The count comes out of the record, so it is capped at the array's size before it bounds the
  // index.
  const int count = std::min<int>(list->display_info_count, TVLX_MAX_DISPLAYS);
  for (int i = 0; i < count; ++i) {
    const TVLX_DISPLAY_INFO& d = list->display_info[i];
    if (tvlx_display_info_name(d) == name && static_cast<int>(d.width) == width && static_cast<int>(d.height) == height)
      return true;
  }
  return false;
}

}  // namespace

bool tvlx_server_core_client_get_virtual_display_info_from_proc_manager(const ClientContextPtr& context,
                                                                        TVLX_DISPLAY_INFO* out) {
  const uint16_t app_type = context->client_info.client_app_type;
  // Any other app type gets false before the list is copied. On both false returns `out` keeps
  // what the caller had in it.
  if (app_type != 1) return false;
  auto list = std::make_unique<TVLX_DISPLAY_LIST>();
  tvlx_server_core_proc_manager_copy_display_list(list.get());
  const int count = std::min<int>(list->display_info_count, TVLX_MAX_DISPLAYS);
  for (int i = 0; i < count; ++i) {
    if (!is_own_virtual_display(list->display_info[i])) continue;
    *out = list->display_info[i];
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"select virtual display (app_type is %d) : %ls at first time", app_type,
             tvlx::text::utf16_to_wide(tvlx_display_info_name(*out)).c_str());
    return true;
  }
  return false;
}

void tvlx_server_core_client_change_virtual_display_resolution(const ClientContextPtr& context,
                                                               const TVLX_DISPLAY_INFO& display,
                                                               const TVLX_VIRTUAL_DISPLAY_INFO& resolutions,
                                                               int width, int height) {
  // One side below 1 discards both: 1920 x 0 takes width and height from the preferred entry, not
  // 1920 with a borrowed height.
  if (width < 1 || height < 1) {
    // The entries of the packed record, copied to where they sit aligned.
    TVLX_VIRTUAL_DISPLAY_RESOLUTION entries[TVLX_MAX_VIRTUAL_DISPLAY_RESOLUTIONS];
    std::memcpy(entries, resolutions.resolutions, sizeof(entries));
    const TVLX_VIRTUAL_DISPLAY_RESOLUTION* end = std::end(entries);
    const auto* preferred =
        std::find_if(std::cbegin(entries), end, [](const TVLX_VIRTUAL_DISPLAY_RESOLUTION& r) { return r.preferred == 1; });
    // The first entry whose flag is exactly 1 wins. With none, no request is made and the monitor
    // keeps its mode.
    if (preferred == end) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"virtual display resolution list has no preferred resolution");
      return;
    }
    width = static_cast<int>(preferred->width);
    height = static_cast<int>(preferred->height);
  }
  tvlx_server_core_client_try_change_display_settings(context, display, width, height);
}

void tvlx_server_core_client_try_change_display_settings(const ClientContextPtr& context,
                                                         const TVLX_DISPLAY_INFO& display, int width, int height) {
  const int actual_width = static_cast<int>(display.width);
  const int actual_height = static_cast<int>(display.height);
  // Compares with the record passed in, not with a new copy of the list. An equal size ends here,
  // with no request and nothing stored.
  if (actual_width == width && actual_height == height) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_DEVICE, L"no need to change display settings. actual %dx%d / conf %dx%d",
             actual_width, actual_height, width, height);
    return;
  }
  const std::u16string name = tvlx_display_info_name(display);
  const int result = tvlx_server_core_proc_manager_change_display_settings(name, width, height);
  if (result != 0) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"failed to request change display settings (%dx%d). error_cocde: %d ",
             width, height, result);
    return;
  }
  // An accepted request does not mean the list shows the mode yet, so the list is polled: five
  // looks with 300 ms after each miss, about 1.5 seconds of pauses at most. If every look misses,
  // nothing is stored.
  for (int round = 0; round < kModeCheckRounds; ++round) {
    if (list_shows_mode(name, width, height)) {
      tvlx_server_core_config_manager_set_last_used_resolution(context, width, height);
      return;
    }
    tvlx_server_core_sleep_ms(kModeCheckPauseMs);
  }
}

int tvlx_server_core_proc_manager_change_display_settings(const std::u16string& device_name, int width, int height) {
  tvlx::platform::DevMode mode;
  // Only the size is filled in; the other fields keep the defaults of DevMode.
  mode.pels_width = static_cast<uint32_t>(width);
  mode.pels_height = static_cast<uint32_t>(height);
  const int32_t ret = tvlx::platform::change_display_settings_ex(
      tvlx::text::utf16_to_utf8_lossy(device_name), mode,
      tvlx::platform::CDS_UPDATEREGISTRY | tvlx::platform::CDS_GLOBAL | tvlx::platform::CDS_RESET);
  // The system's own code goes to the log only; the caller gets a plain 1 and can test for
  // nonzero.
  if (ret != tvlx::platform::DISP_CHANGE_SUCCESSFUL) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DEVICE, L"ChangeDisplaySettingsEx error, ret: 0x%08x, lastError: 0x%08x",
             static_cast<uint32_t>(ret), 0u);
    return 1;
  }
  return 0;
}

void tvlx_server_core_proc_manager_store_last_used_resolution(const TVLX_DISPLAY_LIST& list) {
  const ClientContextPtr client = tvlx_server_core_client_get_by_min_state(TVLX_CLIENT_STATE_KEY_EXCHANGED);
  if (!client) return;
  const int count = std::min<int>(list.display_info_count, TVLX_MAX_DISPLAYS);
  for (int i = 0; i < count; ++i) {
    const TVLX_DISPLAY_INFO& d = list.display_info[i];
    // Unlike the selection by app type above, this wants the flag and the target count to be
    // exactly 1 and does not look at the product code. The first match ends the search, so a
    // second virtual monitor cannot overwrite the stored size.
    if (d.virtual_display != 1 || d.target_info_count != 1) continue;
    tvlx_server_core_config_manager_set_last_used_resolution(client, static_cast<int>(d.width), static_cast<int>(d.height));
    return;
  }
}
