// The system's broadcasts to a window, in place of WM_DISPLAYCHANGE,
// WM_DEVICECHANGE (after RegisterDeviceNotificationW for the USB device
// class) and WM_WTSSESSION_CHANGE (after WTSRegisterSessionNotification):
// - displays: the platform host's topology is the system's; a monitor added
//   or removed, or a new mode, position or primary, is one display change;
// - USB devices: the tree of usb_devices.h; each device that appears is an
//   arrival, each that goes a removal (their interfaces are not devices);
// - the session: nothing here reports locks, logons or console switches, so
//   the simulated session manager posts them (post_session_event): one
//   datagram per event to every watcher of the user's session, each watcher
//   a socket in a 0700 folder of the session's runtime folder that hears
//   only processes of its own user.
// One thread watches all three and calls the handler on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tvlx::platform {

// WM_DEVICECHANGE events.
constexpr uint32_t kDbtDeviceArrival = 0x8000;
constexpr uint32_t kDbtDeviceRemoveComplete = 0x8004;

// WM_WTSSESSION_CHANGE events.
constexpr uint32_t kWtsConsoleConnect = 1;
constexpr uint32_t kWtsConsoleDisconnect = 2;
constexpr uint32_t kWtsRemoteConnect = 3;
constexpr uint32_t kWtsRemoteDisconnect = 4;
constexpr uint32_t kWtsSessionLogon = 5;
constexpr uint32_t kWtsSessionLogoff = 6;
constexpr uint32_t kWtsSessionLock = 7;
constexpr uint32_t kWtsSessionUnlock = 8;

enum class SystemEventKind { DisplayChanged, DeviceChanged, SessionChanged };

struct SystemEvent {
  SystemEventKind kind;
  uint32_t code = 0;  // the device or session event; 0 for a display change
};

class SystemEventWatcher {
 public:
  using Handler = std::function<void(const SystemEvent&)>;

  explicit SystemEventWatcher(Handler handler);
  ~SystemEventWatcher();
  SystemEventWatcher(const SystemEventWatcher&) = delete;
  SystemEventWatcher& operator=(const SystemEventWatcher&) = delete;

  // Takes the current displays and devices as the starting point, then
  // watches. False when the session's events cannot be heard (displays and
  // devices are watched all the same).
  bool start();
  void stop();
  void join();

 private:
  void run();
  void poll_displays_and_devices();

  Handler handler_;
  int session_fd_ = -1;
  std::string session_path_;
  int wake_[2] = {-1, -1};
  std::string displays_;
  std::vector<std::string> devices_;
  std::thread thread_;
};

// The simulated session manager: sends the WTS event to every watcher of
// the user's session; the number of watchers reached.
int post_session_event(uint32_t event);

}  // namespace tvlx::platform
