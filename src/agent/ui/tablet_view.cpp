/*
 * Carries connect notices, clicks and route changes from the model to the page. The tablet state
 * is changed first, and its outcome decides on notices, requests for display lists and page
 * updates. Model changes and notices happen whether or not the page is ready; render() later draws
 * the tablets it missed. Display lists that came early are applied once their tablet is current.
 */
#include "agent/ui/tablet_view.h"

#include <algorithm>
#include <cstring>

#include "agent/ui/string_tables.h"
#include "agent/ui/tablet_strip.h"
#include "common/log/logger.h"
#include "common/messages/agent_messages.h"
#include "common/text/text.h"

namespace tvlx::agent {
namespace {

// Without a text for the code, the notice is the code itself.
std::string device_notice(const char* code, const TabletRecord& tablet) {
  return GetTextReplaced(code, "([DEVICE_NAME])", text::utf16_to_utf8_lossy(tablet.name));
}

}  // namespace

void TabletView::ProcessConnectStatusNotification(const std::vector<uint8_t>& block) {
  // Taken before the state changes, since a connect lengthens the list. With two listed the new
  // tablet is the third and gets a strip item; with three listed it gets none.
  size_t listed = state_.connected().size();
  ConnectOutcome out = state_.apply_connect_status(block);
  bool page = dom_.ready();
  switch (out.event) {
    case ConnectEvent::Connected:
      effects_.notice(device_notice("TL0212", out.tablet), true);
      if (page && listed < kMaxStripTablets) AddNewDeviceOption(dom_, out.tablet);
      if (page) {
        AddOptionScaling();
        UpdateTabletSettingControls();
        RemoveNotConnectedDevice(dom_);
        ToggleTabletControls(dom_, false);
      }
      // Comes last because a waiting list refills the dropdowns and settings just drawn with the
      // displays it holds.
      ApplyWaitingDisplayList();
      break;
    case ConnectEvent::Disconnected:
      effects_.notice(device_notice("TL0213", out.tablet), false);
      // A list kept for a tablet that is gone describes displays that are gone too.
      waiting_lists_.erase(out.tablet.app_type());
      if (page) RemoveDeviceOption(dom_, out.tablet);
      // The display data still held belongs to the earlier tablet, so the new current one's list
      // is asked for.
      if (out.current_changed) effects_.request_display_list(state_.current()->record.uuid);
      // The model is emptied even without a page, so that a later render does not start from
      // displays of a departed tablet.
      if (out.none_left) {
        displays_ = TVLX_DISPLAY_LIST{};
        resolutions_.entries.clear();
        resolution_texts_.clear();
      }
      if (page && out.none_left) {
        ClearOptionLists(dom_);
        ToggleTabletControls(dom_, true);
      }
      break;
    // The repeated notice has made this tablet current again, so a list kept for its app type can
    // now match.
    case ConnectEvent::AlreadyConnected: ApplyWaitingDisplayList(); break;
    case ConnectEvent::Idle: effects_.notice(GetTextReplaced("TL0211", "", ""), false); break;
    default: break;
  }
}

bool TabletView::OnChangeOptionDevice(const std::vector<DomHandle>& path) {
  for (DomHandle h : path) {
    // Compares the whole class attribute, so an element with a second class beside this one would
    // not match.
    if (dom_.attr(h, "class").value_or("") != "connected_device") continue;
    std::string id = dom_.attr(h, "id").value_or("");
    if (id.empty()) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"client_uuid is null");
      return true;
    }
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_UI, L"selected client_uuid : %s", text::wide(id).c_str());
    // For a uuid no longer listed the selection stays as it was, and the request below goes out
    // for the tablet that was current before.
    state_.select(text::utf8_to_utf16_lossy(id));
    if (state_.current()) effects_.request_display_list(state_.current()->record.uuid);
    ApplyWaitingDisplayList();
    return true;
  }
  return false;
}

namespace {

constexpr uint16_t kRouteNone = 0, kRouteConnected = 5, kRouteDisconnected = 6;

// The strip icon for the states of the USB and the Wi-Fi route.
const char* connect_type_image(uint16_t usb, uint16_t wifi) {
  // Must come before the next test, which ignores USB. States 5 and 5 give png_229, USB 0 with
  // Wi-Fi 5 gives png_219, and 6 and 6 give png_222. USB 5 with Wi-Fi 6 passes all three tests and
  // gets the final png_229.
  if (usb == kRouteConnected && wifi == kRouteConnected) return "../images/png_229.png";
  if (wifi == kRouteConnected) return "../images/png_219.png";
  if ((usb == kRouteNone || usb == kRouteDisconnected) && wifi == kRouteDisconnected) return "../images/png_222.png";
  return "../images/png_229.png";
}

}  // namespace

void TabletView::UpdateDeviceConnectType(const std::vector<uint8_t>& block) {
  TVLX_AGENT_CLIENT_CONNECT_TYPE_NOTIFICATION n;
  if (block.size() < sizeof(n)) return;
  std::memcpy(&n, block.data(), sizeof(n));
  TabletRecord tablet = tablet_record(n.client_info);
  const auto& listed = state_.connected();
  // The element id below is built from the notified uuid, so it is looked up just for tablets in
  // the list.
  if (std::none_of(listed.begin(), listed.end(), [&](const TabletRecord& r) { return r.uuid == tablet.uuid; })) return;
  DomHandle image = dom_.byId(text::utf16_to_utf8_lossy(tablet.uuid) + "_type");
  // A listed tablet beyond the strip's limit has no image, so the handle may be 0. The tag test
  // keeps an element of another kind with the same id from getting a src.
  if (image != 0 && dom_.tag(image) == "img") dom_.setAttr(image, "src", connect_type_image(n.usb_state, n.wifi_state));
}

void TabletView::render() {
  const auto& tablets = state_.connected();
  // Drawn once however often the page is rendered.
  for (size_t i = 0; i < tablets.size() && i < kMaxStripTablets; ++i) {
    // The test for an existing item lets render() run repeatedly without doubling the strip.
    if (!HasDeviceOption(dom_, tablets[i])) AddNewDeviceOption(dom_, tablets[i]);
  }
  if (tablets.empty()) {
    ToggleTabletControls(dom_, true);
    ClearOptionLists(dom_);
    ShowNotConnectedDevice(dom_);
  } else {
    ToggleTabletControls(dom_, false);
    UpdateTabletSettingControls();
  }
}

}  // namespace tvlx::agent
