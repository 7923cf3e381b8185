// The toast: one line at the bottom right of the work area for three seconds.
#pragma once

#include <string>

#include <QTimer>

#include "agent/ui/html_popup.h"

namespace tvlx::agent {

class VA_Display_Alert_Toast final : public CHtmlPopup {
 public:
  VA_Display_Alert_Toast(const std::string& message, QWidget* owner);
  void onDocumentReady() override;

 private:
  std::string message_;
  QTimer timer_;
};

}  // namespace tvlx::agent
