/*
 * Binds the virtual pen and touch screen to the monitor that carries a given display name. The
 * mapping call first turns the name into a monitor handle, then each hardware id into a raw-input
 * handle, and last asks the platform to join the two. A hardware id reaches its device in two
 * steps: it selects a HID interface path, and that path selects the raw-input entry whose name it
 * contains. Nothing is kept between calls, so monitors and devices are read afresh.
 */
#include "server_core/devices/display_mapping.h"

#include <algorithm>
#include <cctype>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/devices/raw_input.h"
#include "platform/display/display_configuration.h"
#include "server_core/devices/hid_manager.h"

namespace {

constexpr char kPenHardwareId[] = "VID_1D02&PID_1715";
constexpr char kTouchHardwareId[] = "VID_1D02&PID_1714";
constexpr uint32_t kErrorNoMoreItems = 0x00000103;
constexpr size_t kInterfacePathCapacity = 1024;
constexpr uint16_t kAppTypeTavolina = 1;

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The monitor of that GDI device name (exact, case-sensitive; the last
// match wins); 0 when none.
uint64_t monitor_handle_of(const std::u16string& display_name) {
  uint64_t handle = 0;
  for (const auto& monitor : tvlx::platform::display_configuration().monitors) {
    if (tvlx::text::utf8_to_utf16_lossy(monitor.device_name) == display_name) handle = monitor.handle;
  }
  return handle;
}

void* as_pointer(uint64_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }

}  // namespace

bool get_hid_device_interface_string(const std::string& hardware_id, std::string& out, size_t capacity) {
  const std::string id = lower(hardware_id);
  const auto paths = tvlx::platform::hid_interface_paths();
  for (const std::string& path : paths) {
    const std::string lowered = lower(path);
    if (lowered.find(id) == std::string::npos) continue;
    // The caller gets the lowered path, not the spelling the system reported; on failure `out` is
    // left as it was.
    out = lowered.substr(0, capacity);
    return true;
  }
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"enumerate all hid device interfaces. index : %d code : 0x%08x",
           static_cast<int>(paths.size()), kErrorNoMoreItems);
  return false;
}

uint64_t get_hid_device_handle(const std::string& hardware_id) {
  const auto devices = tvlx::platform::raw_input_devices();
  std::string path;
  if (!get_hid_device_interface_string(hardware_id, path, kInterfacePathCapacity)) return 0;
  // The path came back in lower case, so both sides are raised before comparing. The device name
  // is looked for inside the path: the path may be longer than the name, but not the other way
  // round.
  const std::string wanted = upper(path);
  for (const auto& device : devices) {
    if (wanted.find(upper(device.name)) != std::string::npos) return device.handle;
  }
  return 0;
}

int set_display_mapping_for_win8_or_greater(const std::u16string& display_name, uint16_t client_app_type) {
  const std::wstring name = tvlx::text::utf16_to_wide(display_name);
  const uint64_t monitor = monitor_handle_of(display_name);
  if (monitor == 0) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_HID, L"get monitor handle failed, display name: %s and app_type: %d",
             name.c_str(), client_app_type);
    return TVLX_HID_RESULT_MONITOR_NOT_FOUND;
  }
  // Zero stands for a device that was not found. With an app type other than 1 neither device is
  // looked up, so both errors below are logged, the loop skips both entries and the result is
  // still 0.
  uint64_t pen = 0;
  uint64_t touch = 0;
  if (client_app_type == kAppTypeTavolina) {
    pen = get_hid_device_handle(kPenHardwareId);
    touch = get_hid_device_handle(kTouchHardwareId);
  }
  if (pen == 0)
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"get_hid_device_handle for stylus(app_type: %d) fail", client_app_type);
  if (touch == 0)
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, L"get_hid_device_handle for touch(app_type: %d) fail", client_app_type);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_HID, L"HID mapping display %s(%p), for app_type %d - stylus %p, touch %p",
           name.c_str(), as_pointer(monitor), client_app_type, as_pointer(pen), as_pointer(touch));
  // The system's own mapping call answers 1 (TRUE) when it placed the
  // device; a refused pen leaves the touch screen as it was.
  const struct {
    // Each failure text is used as a log format with the app type and the result, so it must hold
    // exactly two integer fields in that order.
    uint64_t handle;
    const wchar_t* failure;
  } devices[] = {{pen, L"stylus device mapping failure(app_type: %d), ret: %d"},
                 {touch, L"touch device mapping failure(app_type: %d), ret: %d"}};
  for (const auto& device : devices) {
    // A missing pen is skipped and does not keep the touch screen from being mapped.
    if (device.handle == 0) continue;
    const int ret = tvlx::platform::map_input_device_to_monitor(device.handle, monitor) ? 1 : 0;
    if (ret != 1) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_HID, device.failure, client_app_type, ret);
      return TVLX_HID_RESULT_CALL_FAILED;
    }
  }
  return 0;
}
