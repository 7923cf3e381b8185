// The support window on its real page (offscreen or on an X server) for
// tests: typing into its fields as a user would, clicking through the
// page's own click(), waiting on the page's confirmations.
#pragma once

#include <memory>
#include <string>

#include <QString>

#include "agent/ui/inquiry_dlg.h"

namespace tvlx::test {

class InquiryPage {
 public:
  InquiryPage();
  ~InquiryPage();

  agent::CTVLX_InquiryDlg& dlg() { return *dlg_; }
  // Sets a field's value through an input event, then waits until the mirror has it.
  bool type(const std::string& id, const std::string& text);
  bool setChecked(const std::string& id, bool on);
  // element.click() in the page.
  void click(const std::string& id);
  QString eval(const QString& script);
  bool settle();
  // Ends the confirm box on screen, as its OK button would.
  void endConfirm();

 private:
  std::unique_ptr<agent::CTVLX_InquiryDlg> dlg_;
};

}  // namespace tvlx::test
