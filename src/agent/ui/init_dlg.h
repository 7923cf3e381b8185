// The reset question: whether every option of the connected tablet goes
// back to its default. OK asks the main window to send the request.
#pragma once

#include "agent/link/window_messages.h"
#include "agent/ui/html_popup.h"

namespace tvlx::agent {

class VA_Display_Init_Dlg final : public CHtmlPopup {
 public:
  VA_Display_Init_Dlg(WindowTarget* main_window, QWidget* owner);
  void onDocumentReady() override;
  void onClick(const std::vector<DomHandle>& path) override;

 private:
  WindowTarget* main_window_;
};

}  // namespace tvlx::agent
