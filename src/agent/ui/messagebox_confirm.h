// The confirm box: one text by its code and an OK button; whichever way it
// closes, the result is IDOK.
#pragma once

#include <string>

#include "agent/ui/html_popup.h"

namespace tvlx::agent {

class vahub_messagebox_confirm final : public CHtmlPopup {
 public:
  explicit vahub_messagebox_confirm(QWidget* owner);
  // At most nine characters are kept, as the caller's bounded copy does.
  void SetMessageCode(const std::string& code) { code_ = code.substr(0, 9); }
  const std::string& MessageCode() const { return code_; }

  void onDocumentReady() override;
  void onClick(const std::vector<DomHandle>& path) override;

 private:
  std::string code_;
};

std::shared_ptr<vahub_messagebox_confirm> MakeConfirmBox(QWidget* owner);
// Ends the box in `slot`, if any, and opens a new one there with the code.
void ShowConfirmBoxIn(std::shared_ptr<vahub_messagebox_confirm>& slot, QWidget* owner, const std::string& code);

}  // namespace tvlx::agent
