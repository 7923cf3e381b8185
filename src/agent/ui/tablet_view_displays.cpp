// The current tablet's displays: display-change notices and display-list
// answers of the core, the resolution table of the display it shows, the
// switch of that display to a chosen resolution and the settings reset.
#include <algorithm>
#include <cstring>

#include "agent/ui/tablet_view.h"
#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/text/text.h"

namespace tvlx::agent {
namespace {

// The type picks the log channel, so that change notices and list answers are logged apart with
// the same line.
void log_display(const TVLX_DISPLAY_INFO& d, size_t i, uint32_t type) {
  TVLX_LOG(LOG_LEVEL_INFO, type,
           L"%d: px: %5d, py: %5d, width: %4d, height: %4d, display_name_length: %2d, display_name: %s, primary: %d, "
           L"selected: %d, rotation: %d",
           static_cast<int>(i), d.px, d.py, d.width, d.height, d.display_name_length,
           text::wide(display_name(d)).c_str(), d.primary, d.selected, d.rotation);
}

}  // namespace

std::u16string display_name(const TVLX_DISPLAY_INFO& display) {
  // The claimed length is capped before the field is read: a claim of 300 reads at most 255 units.
  return text::utf16_from_field(display.display_name, std::min<size_t>(display.display_name_length, 255));
}

size_t display_count(const TVLX_DISPLAY_LIST& list) {
  // Loops over display_info take their bound from here, so a count larger than the array does not
  // lead them past its end.
  return std::min<size_t>(list.display_info_count, TVLX_MAX_DISPLAYS);
}

void TabletView::ProcessDisplayChangedNotification(const std::vector<uint8_t>& list, uint16_t client_app_type) {
  if (list.size() < sizeof(TVLX_DISPLAY_LIST)) return;
  TVLX_DISPLAY_LIST incoming;
  std::memcpy(&incoming, list.data(), sizeof(incoming));
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"display_info_count: %d, app_type : %d", incoming.display_info_count,
           client_app_type);
  // The notice names no uuid, so its tablet is matched by app type alone.
  if (!state_.current() || state_.current()->record.app_type() != client_app_type) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"changed display is not selected client, ignore update display list");
    // The core posts each notice from a thread of its own: this list may
    // come before its tablet's connect notice. Kept, it fills the lists
    // when that tablet becomes the current one.
    waiting_lists_[client_app_type] = incoming;
    return;
  }
  // An older list kept for this type would otherwise be applied over this newer one at the next
  // connect or selection.
  waiting_lists_.erase(client_app_type);
  ApplyDisplayChange(incoming);
}

void TabletView::ApplyWaitingDisplayList() {
  if (!state_.current()) return;
  auto it = waiting_lists_.find(state_.current()->record.app_type());
  if (it == waiting_lists_.end()) return;
  // Copied before the erase, which destroys the map's entry. Erasing it first also means a list is
  // applied once.
  TVLX_DISPLAY_LIST list = it->second;
  waiting_lists_.erase(it);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"display list of app_type %d came before its tablet, applied now",
           state_.current()->record.app_type());
  ApplyDisplayChange(list);
}

// Shared by fresh and waiting lists. The model and the resolution table are updated first, page or
// no page, and the dropdowns are then filled from them.
void TabletView::ApplyDisplayChange(const TVLX_DISPLAY_LIST& list) {
  displays_ = list;
  for (size_t i = 0; i < display_count(displays_); ++i) {
    const TVLX_DISPLAY_INFO& d = displays_.display_info[i];
    log_display(d, i, LOG_TYPE_UI);
    if (!d.selected) continue;
    // Has to come before the change of resolution below, which takes its entry from this table.
    UpdateDisplayResolutionList(d);
    if (init_pending_) {
      // The reset's resolution goes to the virtual display once.
      if (d.virtual_display) ChangeDisplayResolution(resolutions_.index);
      // The first selected display uses up the pending reset, virtual or not. A list with no
      // selected display leaves it pending for the next one.
      init_pending_ = false;
      break;
    }
  }
  // Sent before the page test, as the request needs the current tablet and not the page.
  SendVirtualDisplayAvailable();
  if (!dom_.ready()) return;
  AddOptionDisplay();
  AddOptionResolution();
  AddOptionScaling();
  effects_.set_version_label();
  UpdateTabletSettingControls();
}

// Without a body, or with one too short, the displays, frame rate and scaling held so far stay,
// and the rest of the method redraws from them. Unlike a change notice, an answer leaves a pending
// reset and the waiting lists alone.
void TabletView::GetCurrentDisplayList(const std::vector<uint8_t>* body) {
  constexpr size_t kList = sizeof(TVLX_DISPLAY_LIST);
  // The four extra bytes are two 16-bit values after the list: with a list of 12425 bytes, the
  // frame rate is at offset 12425 and the scaling at 12427, so at least 12429 bytes are needed.
  // The offsets are odd, hence the byte copies.
  if (body != nullptr && body->size() >= kList + 4) {
    std::memcpy(&displays_, body->data(), kList);
    uint16_t frame_rate = 0, display_scaling = 0;
    std::memcpy(&frame_rate, body->data() + kList, 2);
    std::memcpy(&display_scaling, body->data() + kList + 2, 2);
    state_.set_frame_rate(frame_rate);
    state_.set_display_scaling(display_scaling);
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"success get current display");
  for (size_t i = 0; i < display_count(displays_); ++i) {
    const TVLX_DISPLAY_INFO& d = displays_.display_info[i];
    log_display(d, i, LOG_TYPE_SOCKET);
    if (d.selected) UpdateDisplayResolutionList(d);
  }
  SendVirtualDisplayAvailable();
  if (!dom_.ready()) return;
  AddOptionDisplay();
  AddOptionResolution();
  AddOptionScaling();
  effects_.apply_page_language();
  // Runs after the language pass, which rebuilds the dropdowns, so that the controls are set on
  // the final lists.
  UpdateTabletSettingControls();
}

void TabletView::UpdateDisplayResolutionList(const TVLX_DISPLAY_INFO& display) {
  std::string name = text::utf16_to_utf8_lossy(display_name(display));
  // The callback asks the system for one numbered mode of this display. It holds name by reference
  // and is good just for the length of this call.
  build_resolution_table(name, [&](int num) { return effects_.display_mode(name, num); }, resolutions_);
}

// The index refers to the resolution table, which was built for the selected display, so the mode
// is applied to that same display. No selected display or an index outside the table is logged and
// changes nothing.
void TabletView::ChangeDisplayResolution(int index) {
  const TVLX_DISPLAY_INFO* selected = nullptr;
  for (size_t i = 0; i < display_count(displays_) && selected == nullptr; ++i) {
    if (displays_.display_info[i].selected == 1) selected = &displays_.display_info[i];
  }
  if (selected == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"selected not found");
    return;
  }
  const ResolutionEntry* entry = entry_at(resolutions_, index);
  if (entry == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"resolution index %d out of range (%d entries)", index,
             static_cast<int>(resolutions_.entries.size()));
    return;
  }
  platform::DevMode mode;
  mode.bits_per_pel = entry->mode.bits_per_pel;
  mode.pels_width = entry->mode.pels_width;
  mode.pels_height = entry->mode.pels_height;
  mode.display_frequency = 0;  // only colour depth, width and height are asked for
  int32_t ret = effects_.change_display_mode(text::utf16_to_utf8_lossy(display_name(*selected)), mode);
  // A refusal is logged and goes no further; neither the display list nor the table is altered
  // here, whatever the result.
  if (ret != platform::DISP_CHANGE_SUCCESSFUL) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"ChangeDisplaySettingsEx error, ret: 0x%08x, lastError: 0x%08x",
             static_cast<uint32_t>(ret), 0);
  }
}

void TabletView::RequestInitClientConfig() {
  // Nothing is reset locally at this point: the values change when the core's answer arrives in
  // ProcessInitClientConfig.
  if (!state_.current()) return;
  effects_.send(init_client_config_request(state_.current()->record.uuid));
}

void TabletView::ProcessInitClientConfig(const std::vector<uint8_t>& block) {
  if (block.size() < sizeof(TVLX_AGENT_CLIENT_UUID_MESSAGE)) return;
  TVLX_AGENT_CLIENT_UUID_MESSAGE m;
  std::memcpy(&m, block.data(), sizeof(m));
  // Reads at most 127 of the field's units, the same limit the request side keeps when it writes a
  // uuid.
  std::u16string uuid = text::utf16_from_field(m.client_uuid, 127);
  // Also makes the reset tablet the current one, which the two setters below depend on, as they
  // write to the current tablet. For an unlisted uuid nothing is reset and no change is left
  // pending.
  if (!state_.select(uuid)) return;
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"init state client_uuid: %s", text::wide(uuid).c_str());
  // The core's reset values.
  state_.set_display_scaling(0);
  state_.set_frame_rate(120);
  // Picked up by the next applied display list that has a selected display, since the resolution
  // can be set only once that list has given the display and its modes.
  init_pending_ = true;
}

}  // namespace tvlx::agent
