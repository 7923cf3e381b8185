// The agent's small HTML windows: borderless, rounded, showing one page of
// the program's resources through a DOM host. Modal ones are opened with a
// continuation that runs when they end; nothing waits in a loop of its own.
#pragma once

#include <functional>

#include <QWidget>

#include "agent/bridge/page_events.h"

class QWebEngineView;

namespace tvlx::agent {

class PageMirror;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class CHtmlPopup : public QWidget, public PageEvents {
 public:
  CHtmlPopup(const QString& page, QWidget* owner);
  ~CHtmlPopup() override;

  // Shows the popup; `finished` gets the result once it has ended.
  void Open(bool modal, std::function<void(int)> finished);
  void EndDialog(int result);
  bool IsOpen() const { return open_; }
  // Size, position over the owner (or the screen), rounded corners.
  void Shape(int width, int height, int corner);
  void Place(int x, int y);
  DomHost& Dom();
  QWebEngineView* View() { return view_; }

 protected:
  QWebEngineView* view_;
  PageMirror* mirror_;

 private:
  QWidget* owner_;
  int corner_ = 0;
  bool open_ = false;
  std::function<void(int)> finished_;
};

}  // namespace tvlx::agent
