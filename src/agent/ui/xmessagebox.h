// The message box built from its own template: an icon, the message, and
// the caller's buttons (up to four custom captions, ids 23 to 26) or one OK
// (id 1). With custom buttons only, Esc and the close item do nothing.
// Ctrl+C copies the box as text. It is shown with open(); the pressed
// button's id reaches the continuation.
#pragma once

#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QPushButton;

namespace tvlx::agent {

constexpr uint32_t MB_ICONSTOP = 0x10;
constexpr int IDCUSTOM1 = 23;

// The options record; this program sets only the custom button captions
// (separated by "\n").
struct XMSGBOXPARAMS {
  std::string custom_buttons;
};

class CXDialogTemplate final : public QDialog {
 public:
  CXDialogTemplate(QWidget* owner, const std::string& message, const std::string& caption, uint32_t style,
                   const XMSGBOXPARAMS& params);
  // The box as Ctrl+C puts it on the clipboard.
  std::string ClipboardText() const;
  const QLabel* Message() const { return message_; }
  std::vector<QPushButton*> Buttons() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* message_ = nullptr;  // control 1001
  bool cancellable_ = true;
};

// Beeps, shows the box over `owner` (window-modal) and calls `done`
// with the pressed button's id once it is closed.
CXDialogTemplate* XMessageBox(QWidget* owner, const std::string& message, const std::string& caption, uint32_t style,
                              const XMSGBOXPARAMS& params, std::function<void(int)> done);

}  // namespace tvlx::agent
