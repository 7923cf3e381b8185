// The main window's side of the tablets: the tray icon and toast of a
// connect notice, the requests of the tablet settings, the system's display
// modes, and the tablet and display messages of the core.
#include <QSystemTrayIcon>

#include <cstring>

#include "agent/link/agent_send.h"
#include "agent/ui/alert_toast.h"
#include "agent/ui/ui_dlg.h"
#include "common/log/logger.h"

namespace tvlx::agent {

// Icon and toast change together: a true flag shows the connected icon, false the idle one, with
// the text in the toast either way.
void CTVLX_UIDlg::notice(const std::string& text, bool connected) {
  UpdateTrayIcon(connected ? tray_connected_ : tray_idle_);
  ShowToast(text);
}

void CTVLX_UIDlg::request_display_list(const std::u16string& uuid) {
  tvlx_server_agent_send_get_display_request(uuid);
}

// The block must already hold a complete message, header included, because its bytes are copied as
// they are. The copy is needed since the send is asynchronous and the block ends with this call.
// When no memory is given, the message is dropped without a log line.
void CTVLX_UIDlg::send(MessageBlock block) {
  __TVLX_MESSAGE_HEADER* m = tvlx_message_alloc(block.size());
  if (m == nullptr) return;
  std::memcpy(m, block.data(), block.size());
  tvlx_server_agent_async_send(m);
}

std::optional<platform::DevMode> CTVLX_UIDlg::display_mode(const std::string& display_name, int mode_num) {
  return platform::enum_display_settings(display_name, mode_num);
}

// The flags store the mode in the registry, for all users, and set it even when it equals the
// current one. The result code goes back to the caller untouched.
int32_t CTVLX_UIDlg::change_display_mode(const std::string& display_name, const platform::DevMode& mode) {
  return platform::change_display_settings_ex(display_name, mode,
                                              platform::CDS_UPDATEREGISTRY | platform::CDS_GLOBAL | platform::CDS_RESET);
}

void CTVLX_UIDlg::apply_page_language() {
  if (main_page_) main_page_->ApplyPageLanguage();
}

void CTVLX_UIDlg::set_version_label() {
  if (main_page_) main_page_->SetVersionString();
}

// Hands the core's messages to tablets_, which must exist. Payloads passed by reference are tested
// first, and a message without its payload is skipped.
void CTVLX_UIDlg::OnTabletMessage(const WindowMessage& message) {
  if (!tablets_) return;
  switch (message.message) {
    case WM_TVLX_DISPLAY_CHANGED:
      if (message.copy) {
        tablets_->ProcessDisplayChangedNotification(*message.copy, static_cast<uint16_t>(message.lparam));
      }
      break;
    // Unlike its neighbours this passes a pointer with no test, so GetCurrentDisplayList has to
    // cope with null.
    case WM_TVLX_DISPLAY_LIST: tablets_->GetCurrentDisplayList(message.copy.get()); break;
    case WM_TVLX_CLIENT_CONNECT_TYPE:
      if (message.copy) tablets_->UpdateDeviceConnectType(*message.copy);
      break;
    case WM_TVLX_VIRTUAL_DISPLAY_AVAILABLE:
      // Only the low 8 bits of wparam are kept: 1 stays 1, while 0x101 would also arrive as 1.
      tablets_->OnVirtualDisplayAvailable(static_cast<uint8_t>(message.wparam));
      break;
    case WM_TVLX_REQUEST_INIT_CLIENT_CONFIG: tablets_->RequestInitClientConfig(); break;
    case WM_TVLX_INIT_CLIENT_CONFIG:
      if (message.copy) tablets_->ProcessInitClientConfig(*message.copy);
      break;
    default: break;
  }
}

void CTVLX_UIDlg::ShowToast(const std::string& text) {
  // A new toast replaces the one before it. The callback below leaves toast_ set, so this may also
  // be called on a toast that has already ended.
  if (toast_) toast_->EndDialog(IDCANCEL);
  toast_ = std::make_shared<VA_Display_Alert_Toast>(text, this);
  toast_->Open(false, [](int) {});
}

}  // namespace tvlx::agent
