// The support window: the inquiry form on its page, the wait popup and the
// confirm boxes of a send. It is its own window target: the form's worker
// threads post their results here and the UI thread hands them to the form.
#pragma once

#include <memory>

#include <QPointer>

#include "agent/link/window_messages.h"
#include "agent/ui/html_popup.h"
#include "agent/ui/inquiry_form.h"
#include "agent/ui/wait_dlg.h"

namespace tvlx::agent {

class vahub_messagebox_confirm;

class CTVLX_InquiryDlg final : public CHtmlPopup, public WindowTarget {
 public:
  explicit CTVLX_InquiryDlg(QWidget* owner);
  ~CTVLX_InquiryDlg() override;

  void post(WindowMessage message) override;
  void WindowProc(const WindowMessage& message);
  void onDocumentReady() override;
  void onClick(const std::vector<DomHandle>& path) override;

  InquiryForm& Form() { return *form_; }
  // The confirm box on screen (its code), or empty; the wait popup's text code, or empty.
  std::string ConfirmCode() const;
  const std::string& WaitCode() const { return wait_code_; }

 private:
  void OnButtonSelectImage();

  std::unique_ptr<InquiryForm> form_;
  std::shared_ptr<vahub_messagebox_confirm> confirm_;
  QPointer<CTVLX_WaitDlg> wait_;  // deletes itself when closed
  std::string wait_code_;
};

}  // namespace tvlx::agent
