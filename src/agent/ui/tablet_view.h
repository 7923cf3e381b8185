// The window's tablets on its page: connect notices change the model, the
// strip and the tablet controls, and ask the window for a notice (tray icon
// and toast) or the new current tablet's display list. Before the page is
// ready only the model changes; render() draws it when the page is.
#pragma once

#include <string>
#include <vector>

#include "agent/bridge/dom_host.h"
#include "agent/ui/tablet_state.h"

namespace tvlx::agent {

class TabletEffects {
 public:
  virtual ~TabletEffects() = default;
  // A notice: the tray icon (131 connected, else 130) and a toast.
  virtual void notice(const std::string& text, bool connected) = 0;
  // Request 209 for the tablet's uuid.
  virtual void request_display_list(const std::u16string& uuid) = 0;
};

class TabletView {
 public:
  TabletView(DomHost& dom, TabletEffects& effects) : dom_(dom), effects_(effects) {}

  void ProcessConnectStatusNotification(const std::vector<uint8_t>& block);
  // A click on the page: on a strip item (the element of class
  // "connected_device" or inside it) that tablet becomes current and its
  // display list is asked for. False when the click was not on the strip.
  bool OnChangeOptionDevice(const std::vector<DomHandle>& path);
  // The whole state onto a freshly loaded page.
  void render();

  const TabletState& state() const { return state_; }

 private:
  DomHost& dom_;
  TabletEffects& effects_;
  TabletState state_;
};

}  // namespace tvlx::agent
