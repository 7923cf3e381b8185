/*
 * Finds, removes and creates device nodes by matching text against the device list of the platform
 * layer. The two delete functions walk the full list and hand matches to remove_device, while
 * HNExtDrvIsDeviceFound looks only at present devices. HNExtDrvCreateRawDevice registers a root
 * device, binds a driver to it and can then poll through WaitDeviceIsRecognized. No state is kept
 * between calls; each search reads the list anew.
 */
#include "tools/driver_installer/ext_device.h"

#include <algorithm>
#include <cctype>

#include "common/text/text.h"
#include "platform/system/clock.h"
#include "platform/devices/setup_devices.h"
#include "tools/driver_installer/error_codes.h"
#include "common/log/logger.h"

namespace {

using tvlx::text::utf8_to_wide;

constexpr int kWaitRounds = 60;
constexpr size_t kMaxInstanceIdChars = 1024;

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An empty part is found in any text, so the delete functions must not be called with an empty id
// or text: they would match every device.
bool contains_ignoring_case(const std::string& text, const std::string& part) {
  return upper(text).find(upper(part)) != std::string::npos;
}

// DIF_REMOVE of one device; failures are logged and the search goes on.
void remove_device(const tvlx::platform::SetupDevice& device) {
  uint32_t error = 0;
  if (!tvlx::platform::setup_remove_device(device.instance_id, &error))
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"SetupDiCallClassInstaller DIF_REMOVE error. %s, lastError: 0x%08x",
                utf8_to_wide(device.instance_id).c_str(), error);
}

void WaitDeviceIsRecognized(const std::string& id) {
  // Looks first and sleeps after, so a device that is already there costs no wait. After 60 misses
  // the function just returns, and the caller is not told of the timeout.
  for (int count = 0; count < kWaitRounds; ++count) {
    if (HNExtDrvIsDeviceFound(id)) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"device found. wait count: %d", count);
      return;
    }
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"device not found. wait count: %d", count);
    tvlx::platform::sleep_for(std::chrono::seconds(1));
  }
}

// "root\Tavolinex_vhidbus" -> "Tavolinex_vhidbus"
std::string device_name_of(const std::string& hardware_id) {
  // Strips any of these characters from both ends, not the word "root\" as a whole. The result
  // serves only to tell whether a name is left: "root\" alone becomes empty and is refused by
  // HNExtDrvCreateRawDevice.
  const auto trimmed = [](char c) { return c == 'r' || c == 'o' || c == 't' || c == '\\'; };
  size_t begin = 0, end = hardware_id.size();
  while (begin < end && trimmed(hardware_id[begin])) ++begin;
  while (end > begin && trimmed(hardware_id[end - 1])) --end;
  return hardware_id.substr(begin, end - begin);
}

}  // namespace

int HNExtDrvDeleteDevice(const std::string& id) {
  for (const auto& device : tvlx::platform::setup_devices(false)) {
    // Only the first 1023 characters of the instance id take part in the match.
    const std::string instance = device.instance_id.substr(0, kMaxInstanceIdChars - 1);
    if (contains_ignoring_case(instance, id)) remove_device(device);
  }
  return 0;
}

int HNExtDrvDeleteDevice3(const std::string& text) {
  int index = 0;
  for (const auto& device : tvlx::platform::setup_devices(false)) {
    // A device without hardware ids can still match by its service name.
    const std::string hardware_id = device.hardware_ids.empty() ? std::string() : device.hardware_ids.front();
    if (contains_ignoring_case(hardware_id, text) || contains_ignoring_case(device.service, text)) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"index: %d, ServiceName: %s, strFoundHardwareId: %s, strFoundServiceName: %s",
                  index, utf8_to_wide(text).c_str(), utf8_to_wide(hardware_id).c_str(),
                  utf8_to_wide(device.service).c_str());
      remove_device(device);
    }
    ++index;
  }
  return 0;
}

int HNExtDrvCreateRawDevice(const std::string& inf_path, const std::string& class_guid,
                            const std::string& hardware_id, bool wait, const std::string& wait_id) {
  // The device takes its class from the driver package; the GUID only names the list.
  (void)class_guid;
  uint32_t error = 0;
  if (device_name_of(hardware_id).empty()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"SetupDiCreateDeviceInfo error. lastError: 0x%08x",
                tvlx::platform::kErrorInvalidDevinstName);
    return ZEDOVODEZO_ERROR_FAILURE_CREATE_RAW_DEVICE;
  }
  // The device must be registered before the driver update, which finds it by this same hardware
  // id.
  if (!tvlx::platform::setup_register_root_device(hardware_id, &error)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"SetupDiCallClassInstaller DIF_REGISTERDEVICE error. lastError: 0x%08x", error);
    return ZEDOVODEZO_ERROR_FAILURE_CREATE_RAW_DEVICE;
  }
  bool reboot = false;
  // Cleared so that the log line below cannot show a value left by the registration.
  error = 0;
  const bool updated = tvlx::platform::setup_update_driver(hardware_id, inf_path, &reboot, &error);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"UpdateDriverForPlugAndPlayDevices fRet: 0x%08x, fReboot: %d, lastError: 0x%08x",
              updated ? 1u : 0u, reboot ? 1 : 0, error);
  if (!updated) return ZEDOVODEZO_ERROR_FAILURE_CREATE_RAW_DEVICE;
  // The wait does not affect the result: success means that the driver was bound, even if no
  // matching device appeared in time.
  if (wait) WaitDeviceIsRecognized(wait_id);
  return ZEDOVODEZO_ERROR_SUCCESS;
}

bool HNExtDrvIsDeviceFound(const std::string& id) {
  const auto devices = tvlx::platform::setup_devices(true);
  return std::any_of(devices.begin(), devices.end(), [&](const tvlx::platform::SetupDevice& d) {
    return d.setup_class == "HIDClass" && !d.hardware_ids.empty() && contains_ignoring_case(d.hardware_ids.front(), id);
  });
}
