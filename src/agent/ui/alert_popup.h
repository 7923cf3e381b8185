// The alert popup: the explanation of an alert code from the core, its
// code, and a button that opens the code's help page.
#pragma once

#include <string>

#include "agent/ui/html_popup.h"

namespace tvlx::agent {

class VA_Display_Alert_Popup final : public CHtmlPopup {
 public:
  explicit VA_Display_Alert_Popup(QWidget* owner);
  void SetErrorCode(const std::string& code);

  const std::string& Code() const { return code_; }
  const std::string& Explanation() const { return explanation_; }
  const std::string& HelpUrl() const { return help_url_; }
  const std::string& Title() const { return title_; }

  void onDocumentReady() override;
  void onClick(const std::vector<DomHandle>& path) override;

 private:
  std::string code_, explanation_, help_url_, title_;
};

// Opens an address with the desktop's handler; only http and https.
bool OpenHelpAddress(const std::string& url);

}  // namespace tvlx::agent
