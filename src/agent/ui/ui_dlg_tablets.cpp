// The main window's side of the tablets: the tray icon and toast of a
// connect notice, and the display list request for a new current tablet.
#include <QSystemTrayIcon>

#include "agent/link/agent_send.h"
#include "agent/ui/alert_toast.h"
#include "agent/ui/ui_dlg.h"
#include "common/log/logger.h"

namespace tvlx::agent {

void CTVLX_UIDlg::notice(const std::string& text, bool connected) {
  UpdateTrayIcon(connected ? tray_connected_ : tray_idle_);
  ShowToast(text);
}

void CTVLX_UIDlg::request_display_list(const std::u16string& uuid) {
  tvlx_server_agent_send_get_display_request(uuid);
}

void CTVLX_UIDlg::ShowToast(const std::string& text) {
  if (toast_) toast_->EndDialog(IDCANCEL);
  toast_ = std::make_shared<VA_Display_Alert_Toast>(text, this);
  toast_->Open(false, [](int) {});
}

}  // namespace tvlx::agent
