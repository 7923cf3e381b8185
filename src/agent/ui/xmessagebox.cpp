/*
 * Builds and shows a message box with an icon, a wrapped text and a row of buttons. XMessageBox
 * creates the box, places it, opens it without waiting and returns; the answer comes later through
 * the done callback. Each button closes the dialog with its own id. Whether custom captions were
 * given decides more than the labels: it also sets whether Esc and the close button work.
 */
#include "agent/ui/xmessagebox.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace tvlx::agent {
namespace {

constexpr int kMaxButtons = 4;
constexpr int kButtonPadding = 20, kButtonGap = 6;
// The standard button of the light style, 44 x 13 dialog units (6 x 13 pixel base units).
constexpr int kButtonWidth = 44 * 6 / 4, kButtonHeight = 13 * 13 / 8;
constexpr int kIconSide = 32;
const char* const kDashes = "---------------------------";

// Cuts the text at line feeds, so "Yes\nNo" gives two captions. A fifth caption and those after it
// are dropped. A line feed at the very end adds an empty caption, because start may equal the
// text's size.
std::vector<std::string> split_captions(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size() && out.size() < kMaxButtons) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

CXDialogTemplate::CXDialogTemplate(QWidget* owner, const std::string& message, const std::string& caption,
                                   uint32_t style, const XMSGBOXPARAMS& params)
    : QDialog(owner) {
  setObjectName(QStringLiteral("xmessagebox"));
  setWindowTitle(QString::fromStdString(caption.empty() ? std::string("Error") : caption));
  const std::vector<std::string> custom = params.custom_buttons.empty() ? std::vector<std::string>{}
                                                                         : split_captions(params.custom_buttons);
  // With custom buttons the user has to pick one: the close button is taken away here, and
  // keyPressEvent and closeEvent hold back the other ways out.
  cancellable_ = custom.empty();
  if (!cancellable_) setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
  setFont(QApplication::font("QMessageBox"));

  // The message area: icon (1000) and message (1001).
  auto* area = new QWidget(this);
  area->setAutoFillBackground(true);
  area->setBackgroundRole(QPalette::Base);  // the light area above the button strip
  auto* row = new QHBoxLayout(area);
  auto* icon = new QLabel(area);
  icon->setObjectName(QStringLiteral("control_1000"));
  if (style & MB_ICONSTOP) {
    icon->setPixmap(this->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(kIconSide, kIconSide));
  }
  // The size is fixed even when no icon is set, so the message begins at the same place in both
  // cases.
  icon->setFixedSize(kIconSide, kIconSide);
  row->addWidget(icon, 0, Qt::AlignTop);
  message_ = new QLabel(area);
  message_->setObjectName(QStringLiteral("control_1001"));
  message_->setTextFormat(Qt::PlainText);  // no markup, no mnemonic
  message_->setText(QString::fromStdString(message));
  message_->setWordWrap(true);
  // Half the screen less the icon, as wide as the text needs.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // On a screen 1920 wide this is 960 - 10 - 32 - 16 = 902 pixels. The lower bound of 1 keeps the
  // width positive on a very narrow screen.
  const int limit = std::max(1, screen.width() / 2 - 10 - kIconSide - 16);
  // Measured with word wrap at that limit, so a short text gets a narrow box and a long one grows
  // downwards.
  const QRect measured = message_->fontMetrics().boundingRect(QRect(0, 0, limit, 100000),
                                                              Qt::TextWordWrap | Qt::TextExpandTabs, message_->text());
  message_->setFixedSize(measured.width() + 1, measured.height());
  row->addWidget(message_);

  // The button strip: custom captions as ids 23.., else OK (1).
  auto* strip = new QHBoxLayout;
  strip->setSpacing(kButtonGap);
  strip->addStretch();
  const std::vector<std::string> captions = custom.empty() ? std::vector<std::string>{"OK"} : custom;
  for (size_t i = 0; i < captions.size(); ++i) {
    auto* button = new QPushButton(QString::fromStdString(captions[i]), this);
    // The plain OK button reports 1, custom buttons count up from IDCUSTOM1 in caption order. None
    // of them is 0, which stays free for a rejected dialog.
    const int id = custom.empty() ? 1 : IDCUSTOM1 + static_cast<int>(i);
    button->setProperty("control_id", id);
    // The ampersand only marks the shortcut letter and is not drawn, so it is left out of the
    // width.
    const int text_width = button->fontMetrics().horizontalAdvance(QString::fromStdString(captions[i]).remove('&'));
    // Never narrower than 66 pixels: a caption of 30 needs 50 and gets 66, one of 60 gets 80.
    button->setFixedSize(std::max(text_width + kButtonPadding, kButtonWidth), kButtonHeight);
    button->setDefault(i == 0);
    connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
    strip->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 10, 10);
  layout->addWidget(area);
  layout->addLayout(strip);
  // Ties the dialog to the size its layout asks for, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Finds the buttons among the dialog's children, so a push button added anywhere inside it would
// also show up here and in the copied text.
std::vector<QPushButton*> CXDialogTemplate::Buttons() const {
  const QList<QPushButton*> found = findChildren<QPushButton*>();
  return {found.begin(), found.end()};
}

// Title, message and captions stand between dashed lines, each caption followed by three spaces,
// with CR LF line ends.
std::string CXDialogTemplate::ClipboardText() const {
  const std::string line = std::string(kDashes) + "\r\n";
  std::string text = line + windowTitle().toStdString() + "\r\n" + line + message_->text().toStdString() + "\r\n" + line;
  for (const QPushButton* button : Buttons()) text += button->text().remove('&').toStdString() + "   ";
  return text + "\r\n" + line;
}

void CXDialogTemplate::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(ClipboardText()));
    return;
  }
  // QDialog would turn Esc into a reject, which gives no custom id.
  if (event->key() == Qt::Key_Escape && !cancellable_) return;
  QDialog::keyPressEvent(event);
}

void CXDialogTemplate::closeEvent(QCloseEvent* event) {
  if (!cancellable_) {
    event->ignore();  // the close item is greyed
    return;
  }
  QDialog::closeEvent(event);
}

// The box deletes itself once closed, so the returned pointer must not be used after that. The
// callback may be empty.
CXDialogTemplate* XMessageBox(QWidget* owner, const std::string& message, const std::string& caption, uint32_t style,
                              const XMSGBOXPARAMS& params, std::function<void(int)> done) {
  QApplication::beep();
  if (owner == nullptr) owner = QApplication::activeWindow();
  auto* box = new CXDialogTemplate(owner, message, caption, style, params);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Window-modal: the owner takes no input while the box is up.
  QObject::connect(box, &QDialog::finished, box, [done = std::move(done)](int result) {
    // Esc and the close button end the dialog with 0, which is handed on as 2, the value of
    // IDCANCEL. Button ids pass unchanged.
    if (done) done(result == QDialog::Rejected ? 2 : result);
  });
  // Centred over the owner when it is on screen, else over the screen's work
  // area (a window not yet shown has no place of its own to centre on).
  box->adjustSize();
  const QRect area = owner != nullptr && owner->isVisible() ? owner->frameGeometry()
                                                            : QGuiApplication::primaryScreen()->availableGeometry();
  // The move needs the final size, which adjustSize has just worked out, and comes before open()
  // so the box appears in its place.
  box->move(area.center() - QPoint(box->width() / 2, box->height() / 2));
  box->open();
  return box;
}

}  // namespace tvlx::agent
