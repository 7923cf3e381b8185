// The system's events that the main window hands on to the core: display
// changes, USB device arrivals and removals, and the session's changes.
#include "agent/ui/core_loader.h"
#include "agent/ui/ui_dlg.h"
#include "common/log/logger.h"
#include "platform/system/system_events.h"

namespace tvlx::agent {
namespace {

// Gives nullptr for a code not listed, which ProcessSystemMessage takes as the sign to log the
// bare number instead.
const wchar_t* session_event_name(uintptr_t event) {
  switch (event) {
    case platform::kWtsConsoleConnect: return L"WTS_CONSOLE_CONNECT";
    case platform::kWtsConsoleDisconnect: return L"WTS_CONSOLE_DISCONNECT";
    case platform::kWtsSessionLogon: return L"WTS_SESSION_LOGON";
    case platform::kWtsSessionLogoff: return L"WTS_SESSION_LOGOFF";
    case platform::kWtsSessionLock: return L"WTS_SESSION_LOCK";
    case platform::kWtsSessionUnlock: return L"WTS_SESSION_UNLOCK";
    default: return nullptr;
  }
}

}  // namespace

// The callback runs on the watcher's thread, so it only posts. The calls into the core are made
// later, in ProcessSystemMessage, when the window handles the message.
void CTVLX_UIDlg::RegisterSystemNotifications() {
  // WTSRegisterSessionNotification and RegisterDeviceNotificationW in one:
  // the watcher's thread posts what it sees as the window messages.
  system_events_ = std::make_unique<platform::SystemEventWatcher>([this](const platform::SystemEvent& event) {
    switch (event.kind) {
      case platform::SystemEventKind::DisplayChanged: post({WM_DISPLAYCHANGE, 0, 0, nullptr}); break;
      // The event's code travels in wparam, where ProcessSystemMessage reads it back. A display
      // change carries no code and leaves it 0.
      case platform::SystemEventKind::DeviceChanged: post({WM_DEVICECHANGE, event.code, 0, nullptr}); break;
      case platform::SystemEventKind::SessionChanged: post({WM_WTSSESSION_CHANGE, event.code, 0, nullptr}); break;
    }
  });
  if (!system_events_->start()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"WTSRegisterSessionNotification failed");
  }
}

// The order matters: stop() asks the thread to end, join() waits for it, and only then is the
// watcher destroyed. The callback holds the window's pointer, so this must be done before the
// window goes. A second call finds nothing and returns.
void CTVLX_UIDlg::UnregisterSystemNotifications() {
  if (!system_events_) return;
  system_events_->stop();
  system_events_->join();
  system_events_.reset();
}

void CTVLX_UIDlg::ProcessSystemMessage(const WindowMessage& message) {
  switch (message.message) {
    case WM_DISPLAYCHANGE:
      ServerCoreNotify("tvlx_server_core_noti_display_changed", 0);
      break;
    case WM_DEVICECHANGE:
      ServerCoreNotify("tvlx_server_core_noti_usb_changed", static_cast<int>(message.wparam));
      break;
    case WM_WTSSESSION_CHANGE: {
      // The core gets the raw code first, also for events that have no name here; the name only
      // serves the log.
      ServerCoreNotify("tvlx_server_core_noti_session_state_change", static_cast<int>(message.wparam));
      if (const wchar_t* name = session_event_name(message.wparam)) {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"WM_WTSSESSION_CHANGE: %s", name);
      } else {
        TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"WM_WTSSESSION_CHANGE: %d", static_cast<int>(message.wparam));
      }
      break;
    }
    default: break;
  }
}

}  // namespace tvlx::agent
