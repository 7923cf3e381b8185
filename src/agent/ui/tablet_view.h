// The window's tablets on its page: connect notices change the model, the
// strip and the tablet controls, and ask the window for a notice (tray icon
// and toast) or the new current tablet's display list. The current tablet's
// displays and resolutions fill the settings dropdowns, and the user's
// choices go to the core as requests. Before the page is ready only the
// model changes; render() draws it when the page is.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/bridge/dom_host.h"
#include "agent/ui/resolution_table.h"
#include "agent/ui/tablet_requests.h"
#include "agent/ui/tablet_state.h"
#include "common/messages/message_records.h"

namespace tvlx::agent {

class TabletEffects {
 public:
  virtual ~TabletEffects() = default;
  // A notice: the tray icon (131 connected, else 130) and a toast.
  virtual void notice(const std::string& text, bool connected) = 0;
  // Request 209 for the tablet's uuid.
  virtual void request_display_list(const std::u16string& uuid) = 0;
  // Any other request to the core, as a whole block.
  virtual void send(MessageBlock block) = 0;
  // EnumDisplaySettingsW and ChangeDisplaySettingsExW of the system.
  virtual std::optional<platform::DevMode> display_mode(const std::string& display_name, int mode_num) = 0;
  virtual int32_t change_display_mode(const std::string& display_name, const platform::DevMode& mode) = 0;
  // The page's language pass (it rebuilds the dropdowns itself) and the
  // version label, which the display handling refreshes.
  virtual void apply_page_language() {}
  virtual void set_version_label() {}
  // The display-number overlays (one per named display of the list).
  virtual void show_overlays(const TVLX_DISPLAY_LIST& list) { (void)list; }
  virtual void hide_overlays() {}
  virtual bool overlays_shown() const { return false; }
};

class TabletView {
 public:
  TabletView(DomHost& dom, TabletEffects& effects) : dom_(dom), effects_(effects) {}

  // Tablets (tablet_view.cpp).
  void ProcessConnectStatusNotification(const std::vector<uint8_t>& block);
  // A click on the page: on a strip item (the element of class
  // "connected_device" or inside it) that tablet becomes current and its
  // display list is asked for. False when the click was not on the strip.
  bool OnChangeOptionDevice(const std::vector<DomHandle>& path);
  // Notification 210 (the whole block): the strip icon of the tablet's routes.
  void UpdateDeviceConnectType(const std::vector<uint8_t>& block);
  // The whole state onto a freshly loaded page.
  void render();

  // Displays and resolutions (tablet_view_displays.cpp).
  // Notification 10: the display list (12425 bytes) and the app type of its tablet.
  void ProcessDisplayChangedNotification(const std::vector<uint8_t>& list, uint16_t client_app_type);
  // A display list that came before its tablet's connect notice, applied
  // when that tablet is the current one (after a connect or a selection).
  void ApplyWaitingDisplayList();
  // Response 209's body (display list, frame rate, scaling), or none.
  void GetCurrentDisplayList(const std::vector<uint8_t>* body);
  void UpdateDisplayResolutionList(const TVLX_DISPLAY_INFO& display);
  void ChangeDisplayResolution(int index);
  // The user confirmed a reset: request 211 for the current tablet.
  void RequestInitClientConfig();
  // Response 211 (the whole block).
  void ProcessInitClientConfig(const std::vector<uint8_t>& block);

  // The settings dropdowns and the user's choices (tablet_view_settings.cpp).
  void AddOptionDisplay();
  void AddOptionResolution();
  void AddOptionScaling();
  void UpdateTabletSettingControls();
  void OnVirtualDisplayAvailable(uint8_t available);
  void OnChangeSelectDisplay();
  void OnChangeSelectResolution();
  void OnChangeSelectScaling();
  void OnChangeSelectFrameRate();
  // A click on the display dropdown shows the overlays or takes them away;
  // its losing the focus takes them away.
  void OnClickSelectDisplay();
  void OnFocusOutSelectDisplay();
  // Request 214 for the current tablet, when there is one.
  void SendVirtualDisplayAvailable();

  const TabletState& state() const { return state_; }
  const TVLX_DISPLAY_LIST& displays() const { return displays_; }
  const ResolutionTable& resolutions() const { return resolutions_; }
  bool init_pending() const { return init_pending_; }

 private:
  DomHost& dom_;
  TabletEffects& effects_;
  TabletState state_;
  TVLX_DISPLAY_LIST displays_{};
  ResolutionTable resolutions_;
  std::vector<std::string> resolution_texts_;
  bool init_pending_ = false;
  // The last display list of each app type that was not current when it came.
  std::map<uint16_t, TVLX_DISPLAY_LIST> waiting_lists_;

  void ApplyDisplayChange(const TVLX_DISPLAY_LIST& list);
};

// A display entry's name: at most 255 units, cut at the first NUL.
std::u16string display_name(const TVLX_DISPLAY_INFO& display);
// How many entries of the list are real (the count, at most ten).
size_t display_count(const TVLX_DISPLAY_LIST& list);

}  // namespace tvlx::agent
