/*
 * Wraps a web view showing one resource page in a frameless window, with a mirror that gives
 * derived dialogs the page's DOM and reports its events to them. The window has no Qt parent; the
 * owner only serves to centre it. Open stores the continuation and EndDialog passes it the result.
 */
#include "agent/ui/html_popup.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>

#include "agent/bridge/page_mirror.h"

namespace tvlx::agent {

CHtmlPopup::CHtmlPopup(const QString& page, QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint), view_(new QWebEngineView(this)), owner_(owner) {
  mirror_ = new PageMirror(view_->page(), this);
  mirror_->setListener(this);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  view_->setUrl(QUrl(QStringLiteral("qrc:/pages/") + page));
}

CHtmlPopup::~CHtmlPopup() {
  // The page goes before the view and the application.
  delete mirror_;
  // Deleting a child also detaches it, so the QWidget destructor does not delete the mirror or the
  // view again.
  delete view_;
}

DomHost& CHtmlPopup::Dom() { return *mirror_; }

void CHtmlPopup::Shape(int width, int height, int corner) {
  corner_ = corner;
  resize(width, height);
  view_->setGeometry(0, 0, width, height);
  QRect area = owner_ != nullptr && owner_->isVisible() ? owner_->frameGeometry()
                                                       : QGuiApplication::primaryScreen()->geometry();
  move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
  QPainterPath path;
  // The corner value is a diameter: 24 gives a radius of 12.
  path.addRoundedRect(QRectF(0, 0, width, height), corner / 2.0, corner / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CHtmlPopup::Place(int x, int y) { move(x, y); }

void CHtmlPopup::Open(bool modal, std::function<void(int)> finished) {
  finished_ = std::move(finished);
  open_ = true;
  setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
  show();
}

void CHtmlPopup::EndDialog(int result) {
  // A second call finds the popup closed and returns, so the continuation runs once per Open.
  if (!open_) return;
  open_ = false;
  hide();
  // The continuation runs in a turn of its own; it may delete this popup.
  auto finished = std::move(finished_);
  if (finished) QTimer::singleShot(0, [finished, result] { finished(result); });
}

}  // namespace tvlx::agent
