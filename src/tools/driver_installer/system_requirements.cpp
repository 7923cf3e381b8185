/*
 * Decides whether an indirect display driver can run here. The Windows version is tested first and
 * ends the check on failure; after that the driver model is looked up for each adapter attached to
 * the desktop. A model that is too old sets the result without leaving the loop, so the log still
 * covers the remaining adapters.
 */
#include "tools/driver_installer/system_requirements.h"

#include <string>

#include "common/text/text.h"
#include "platform/display/display_adapters.h"
#include "platform/devices/nt_status.h"
#include "platform/system/system_facts.h"
#include "tools/driver_installer/error_codes.h"
#include "common/log/logger.h"

namespace {

constexpr uint32_t kMinimumBuild = 15063;
constexpr uint32_t kWddm20 = 2000;

std::string lower(std::string text) {
  // Changes ASCII letters only, so the other bytes of a UTF-8 name stay intact whatever the
  // locale.
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

int CheckSystemRequirements() {
  using tvlx::text::utf8_to_wide;
  const auto version = tvlx::platform::os_version();
  // Only the build is a minimum, major and minor must match: 10.0.15062 is refused and 10.0.15063
  // passes. An unreadable version counts as unsupported.
  if (!version || version->major != 10 || version->minor != 0 || version->build < kMinimumBuild)
    return ZEDOVODEZO_ERROR_SYSTEM_NOT_SUPPORT_IDDCX;
  int result = ZEDOVODEZO_ERROR_SUCCESS;
  const auto adapters = tvlx::platform::display_adapters();
  for (size_t index = 0; index < adapters.size(); ++index) {
    const auto& device = adapters[index].device;
    if ((device.state_flags & tvlx::platform::DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) == 0) continue;
    const auto wddm = tvlx::platform::display_driver_model();
    // An unknown driver model is logged and passed over; it does not fail the check by itself.
    if (!wddm) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"pfnQueryAdapterInfo error, lRet: %x",
                  static_cast<uint32_t>(tvlx::platform::STATUS_NOT_SUPPORTED));
      continue;
    }
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER,
                L"\nindex:\t\t\t%d\nDisplayName:\t%s\nDeviceString:\t%s\nStateFlags:\t\t0x%x\nDeviceID:\t\t%s\n"
                L"DeviceKey:\t\t%s\nwddmVersion:\t%d\n",
                static_cast<int>(index), utf8_to_wide(device.name).c_str(), utf8_to_wide(device.text).c_str(),
                device.state_flags, utf8_to_wide(device.id).c_str(), utf8_to_wide(device.key).c_str(),
                static_cast<int>(*wddm));
    if (lower(device.text).find("bimoro") != std::string::npos) {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"skip check on our virtual display");
      continue;
    }
    if (*wddm < kWddm20) result = ZEDOVODEZO_ERROR_SYSTEM_NOT_SUPPORT_IDDCX;
  }
  return result;
}
