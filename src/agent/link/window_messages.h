// The private window messages of the main window and the copies the agent
// link posts with them. Posting is the only way core and worker threads
// reach the window; the window owns each copy once it is posted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tvlx::agent {

enum : uint32_t {
  WM_QUERYENDSESSION = 0x11,
  WM_DISPLAYCHANGE = 0x7E,
  WM_DEVICECHANGE = 0x219,
  WM_WTSSESSION_CHANGE = 0x2B1,
  WM_TVLX_TRAY_NOTIFY = 0x500,
  WM_TVLX_CONNECT_STATUS = 0x501,
  WM_TVLX_DISPLAY_CHANGED = 0x505,
  WM_TVLX_DISPLAY_LIST = 0x508,
  WM_TVLX_CLIENT_CONNECT_TYPE = 0x509,
  WM_TVLX_VIRTUAL_DISPLAY_AVAILABLE = 0x510,
  WM_TVLX_DEVICE_CHANGED = 0x513,
  WM_TVLX_UPDATE_RESULT = 0x600,
  WM_TVLX_SHOW_WINDOW = 0x602,
  WM_TVLX_UPDATE_DIALOG_CLOSED = 0x603,
  WM_TVLX_CHECK_UPDATE = 0x800,
  WM_TVLX_FAQ_CLICKED = 0x900,
  WM_TVLX_REQUEST_INIT_CLIENT_CONFIG = 0xB00,
  WM_TVLX_INIT_CLIENT_CONFIG = 0xB01,
  WM_TVLX_DIAGNOSIS_PROGRESS = 0xC00,
  WM_TVLX_RECOVERY_PROGRESS = 0xC01,
  WM_TVLX_LOG_COLLECTED = 0xD00,
  WM_TVLX_INQUIRY_SENT = 0xD02,
  WM_USER_ERROR_ALERT = 0x1701,
};

// lParam of WM_QUERYENDSESSION when the user logs off.
constexpr intptr_t ENDSESSION_LOGOFF = static_cast<intptr_t>(0x80000000u);

// One posted message. `copy` stands where the product passes a heap block
// in wParam; owning it here means a message that never reaches a window
// frees its copy all the same.
struct WindowMessage {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  std::shared_ptr<const std::vector<uint8_t>> copy;
};

// The main window as the agent link and the worker threads see it.
// post() may be called from any thread.
class WindowTarget {
 public:
  virtual ~WindowTarget() = default;
  virtual void post(WindowMessage message) = 0;
};

}  // namespace tvlx::agent
