// The main page's own state and texts: what the window does when the page
// is complete, the language pass over every coded element, the language
// dropdown, the auto-start switch, and the version, Wi-Fi and tray labels.
// UI thread only; what leaves the page goes through MainPageEffects.
#pragma once

#include <cstdint>
#include <string>

#include "agent/bridge/dom_host.h"
#include "agent/ui/tablet_requests.h"

namespace tvlx::agent {

class TabletView;

// The page's language: the profile's stored choice, or with none (-1) the
// one that fits the user's interface language.
int ProfileLanguage(int stored, uint16_t ui_language);

class MainPageEffects {
 public:
  virtual ~MainPageEffects() = default;
  virtual void send(MessageBlock block) = 0;
  virtual int profile_int(const std::string& key, int fallback) = 0;
  virtual void write_profile_int(const std::string& key, int value) = 0;
  // The logon task follows the flag (TaskScheduleUtil).
  virtual void schedule_auto_start(bool on) = 0;
  // The running program's version, "%d.%d.%d.%d".
  virtual std::string program_version() = 0;
  // The user's interface language (a Windows language identifier).
  virtual uint16_t ui_language() = 0;
  virtual void set_tray_tooltip(const std::string& text) = 0;
  // The parts of the page other views own, written again in a new language.
  virtual void language_changed() {}
};

class MainPage {
 public:
  MainPage(DomHost& dom, TabletView& tablets, MainPageEffects& effects)
      : dom_(dom), tablets_(tablets), effects_(effects) {}

  // Steps 3 to 7 of the page's completion: version, profile values, language
  // dropdown, switch and language pass, logon task, tablets, diagnosis buttons.
  void OnDocumentComplete();
  void ApplyPageLanguage();
  void AddOptionLanguage();
  void OnChangeSelectSetLanguage();
  void OnChangeToggleSwitch();
  void ToggleAutoStart();
  void UpdateAutoStartLabel();
  void SetVersionString();
  // The Wi-Fi label for a network name found off the UI thread (empty: none).
  void SetWifiStateLabel(const std::string& name);
  void updateTrayIconToolTip();

  int language() const { return language_; }
  uint16_t auto_start() const { return auto_start_; }

 private:
  DomHost& dom_;
  TabletView& tablets_;
  MainPageEffects& effects_;
  int language_ = 1;
  uint16_t auto_start_ = 1;
  bool wifi_label_written_ = false;
  std::string wifi_label_text_;
};

// The string code of an element: its class up to the first blank.
std::string GetFirstClassToken(const DomHost& dom, DomHandle element);

}  // namespace tvlx::agent
