// The display-number overlays: while the user picks a display, each display
// of the list shows its number, large and white, in its bottom-left corner.
// An overlay is topmost, never activated, and lets the mouse through; only
// the digits are drawn, everything else of its square is cut away (the
// window's shape takes the place of the colour key 0x010101).
#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "common/messages/message_records.h"

namespace tvlx::agent {

class COverlayWnd final : public QWidget {
 public:
  // A square of `side` pixels at (x, y) showing `number`.
  COverlayWnd(int number, int x, int y, int side);
  int Number() const { return number_; }
  // The square as painted once: white digits on the transparent colour.
  const QImage& Painted() const { return painted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
  QImage painted_;
};

using OverlayList = std::vector<std::unique_ptr<COverlayWnd>>;

// One overlay per display whose name is not empty, numbered by its place in
// the list from 1.
OverlayList MakeOverlays(const TVLX_DISPLAY_LIST& list);
void DestroyOverlays(OverlayList& list);

}  // namespace tvlx::agent
