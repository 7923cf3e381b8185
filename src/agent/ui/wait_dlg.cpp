#include "agent/ui/wait_dlg.h"

#include <algorithm>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>

namespace tvlx::agent {
namespace {

// Dialog units of the 8-point dialog font: 4 across and 8 down make one
// average character (6 x 13 pixels).
constexpr int dx(int units) { return units * 6 / 4; }
constexpr int dy(int units) { return units * 13 / 8; }

}  // namespace

CTVLX_WaitDlg::CTVLX_WaitDlg(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint) {
  setObjectName(QStringLiteral("wait_dialog"));
  setFixedSize(dx(223), dy(37));
  QFont font(QStringLiteral("MS Shell Dlg"));
  font.setPointSize(8);
  setFont(font);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("static_1022"));
  text_->setTextFormat(Qt::PlainText);  // a language text is text, never markup
  text_->setGeometry(dx(42), dy(7), dx(174), dy(23));
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("static_1024"));
  icon_->setGeometry(dx(10), dy(8), dx(20), dy(20));
  icon_->setPixmap(QIcon(QStringLiteral(":/images/app_128.png")).pixmap(icon_->size()));
}

void CTVLX_WaitDlg::Open() {
  OnInitDialog();
  open();
}

void CTVLX_WaitDlg::PostOk() { QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection); }

void CTVLX_WaitDlg::OnInitDialog() {
  // 1. The message, read back as the static holds it.
  text_->setText(QString::fromStdString(message_));
  const QString shown = text_->text();
  // 2. One line of the whole text, in the static's font.
  QFontMetrics metrics(text_->font());
  const int w = metrics.horizontalAdvance(shown);
  const int h = metrics.height();
  // 3. Line feeds, at least one.
  const int n = std::max<int>(1, static_cast<int>(shown.count(QLatin1Char('\n'))));
  // 4. Same left edge, re-centred vertically.
  const QRect old = text_->geometry();
  text_->setGeometry(old.left(), old.top() - (h * n - old.height()) / 2, w, h * n);
  // 5. Repaint.
  update();
}

void CTVLX_WaitDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 || event->key() == Qt::Key_Escape) return;  // WM_HELP and IDCANCEL
  QDialog::keyPressEvent(event);
}

}  // namespace tvlx::agent
