#include "agent/ui/overlay_wnd.h"

#include <algorithm>
#include <iterator>

#include <QBitmap>
#include <QFont>
#include <QPainter>

#include "common/log/logger.h"

namespace tvlx::agent {
namespace {

const QColor kTransparent(0x01, 0x01, 0x01);
// Larger than any display's quarter: a height past it is not a display's.
constexpr uint32_t kMaxSide = 16384;

}  // namespace

COverlayWnd::COverlayWnd(int number, int x, int y, int side)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      number_(number) {
  setWindowTitle(QStringLiteral("Overlay Popup"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setGeometry(x, y, side, side);
  // Painted once: "%d", Arial 100 pixels, normal weight, white, centred on one line.
  painted_ = QImage(side, side, QImage::Format_RGB32);
  painted_.fill(kTransparent);
  QPainter painter(&painted_);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(100);
  font.setWeight(QFont::Normal);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(painted_.rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(number));
  painter.end();
  // The colour key: what is left of the transparent colour is cut away.
  setMask(QBitmap::fromImage(painted_.createMaskFromColor(kTransparent.rgb(), Qt::MaskInColor)));
}

void COverlayWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, painted_);
}

OverlayList MakeOverlays(const TVLX_DISPLAY_LIST& list) {
  OverlayList overlays;
  const size_t count = std::min<size_t>(list.display_info_count, std::size(list.display_info));
  for (size_t i = 0; i < count; ++i) {
    const TVLX_DISPLAY_INFO& display = list.display_info[i];
    if (display.display_name_length == 0) continue;
    const uint32_t height = display.sh;
    const uint32_t quarter = height / 4;
    const int side = static_cast<int>(std::min(quarter, kMaxSide + 1));
    if (side <= 0 || quarter > kMaxSide) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"no overlay for display %d", static_cast<int>(i + 1));
      continue;
    }
    // Copied out of the packed record: make_unique binds references.
    const int x = display.px, y = display.py + static_cast<int>(height) - side;
    auto overlay = std::make_unique<COverlayWnd>(static_cast<int>(i + 1), x, y, side);
    overlay->show();
    overlays.push_back(std::move(overlay));
  }
  return overlays;
}

void DestroyOverlays(OverlayList& list) { list.clear(); }

}  // namespace tvlx::agent
