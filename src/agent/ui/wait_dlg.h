// The please-wait dialog: an icon and one message, shown while the logs are
// gathered and the inquiry is mailed. Neither Esc nor F1 closes it; its
// owner ends it by posting IDOK (PostOk), from any thread.
#pragma once

#include <string>

#include <QDialog>

class QLabel;

namespace tvlx::agent {

class CTVLX_WaitDlg final : public QDialog {
 public:
  explicit CTVLX_WaitDlg(QWidget* owner);
  void SetMessage(const std::string& text) { message_ = text; }
  // Shows the dialog (open(), never a nested loop) and sizes the message.
  void Open();
  // WM_COMMAND IDOK posted to the dialog.
  void PostOk();
  // OnInitDialog's sizing: the message static one text line wide and as many
  // lines high as the message has line feeds (at least one), re-centred on
  // its former middle.
  void OnInitDialog();
  const QLabel* MessageStatic() const { return text_; }
  const QLabel* IconStatic() const { return icon_; }

 protected:
  void reject() override {}  // IDCANCEL (Esc) is ignored
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string message_;
  QLabel* text_ = nullptr;  // static 1022
  QLabel* icon_ = nullptr;  // static 1024, icon 134
};

}  // namespace tvlx::agent
