/*
 * Shows a message in a frameless spot of the work area and closes itself when a single-shot timer
 * fires. The timer starts in the constructor, so the three seconds include the page's loading
 * time.
 */
#include "agent/ui/alert_toast.h"

#include <QGuiApplication>
#include <QScreen>

#include "agent/ui/popup_geometry.h"

namespace tvlx::agent {

VA_Display_Alert_Toast::VA_Display_Alert_Toast(const std::string& message, QWidget* owner)
    : CHtmlPopup(QStringLiteral("toast.html"), owner), message_(message) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  timer_.setSingleShot(true);
  timer_.setInterval(3000);
  connect(&timer_, &QTimer::timeout, this, [this] { EndDialog(IDOK); });
  timer_.start();
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The far edges are left plus width and top plus height, because QRect::right() and bottom() are
  // one less: 0 and 1920 give 1920, not 1919.
  PopupRect at = toast_place(area.left(), area.top(), area.left() + area.width(), area.top() + area.height(),
                             kToastTemplateWidth, kToastTemplateHeight);
  Shape(kToastWidth, kToastHeight, kToastCorner);
  Place(at.x, at.y);
}

void VA_Display_Alert_Toast::onDocumentReady() { Dom().setText(Dom().byId("toast_msg"), message_); }

}  // namespace tvlx::agent
