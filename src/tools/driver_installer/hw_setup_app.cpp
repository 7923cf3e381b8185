/*
 * Runs the installer's command line switches and turns their work into one exit code. InitInstance
 * opens the log and passes the arguments to ProcessCommandlineArgs, which takes the installation
 * lock if a switch needs it and then runs the switches in order, each result replacing the last in
 * m_nRetCode. ExitInstance must come after that, as it logs the code and releases the log. The
 * work itself is done by the HNExtDrv functions, fed from the two driver descriptions below.
 */
#include "tools/driver_installer/hw_setup_app.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "common/text/text.h"
#include "platform/files/file_io.h"
#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"
#include "platform/devices/host_paths.h"
#include "platform/devices/setup_devices.h"
#include "platform/system/named_mutex.h"
#include "platform/system/system_facts.h"
#include "platform/system/version_resource.h"
#include "tools/driver_installer/error_codes.h"
#include "tools/driver_installer/ext_device.h"
#include "tools/driver_installer/ext_driver.h"
#include "common/log/logger.h"
#include "tools/driver_installer/system_requirements.h"

namespace {

using tvlx::text::utf8_to_wide;

constexpr wchar_t kOpeningLine[] = L"======================================================================>";
constexpr wchar_t kClosingLine[] = L"<======================================================================";

// What the install, check and uninstall paths need to know about one driver. The INF name is
// relative to the program folder, and the mark recognises the package once it is installed under
// another INF name.
struct DriverInfo {
  const char* inf;
  DriverPackageMark mark;
  const char* hardware_id;
  const char* class_guid;
  const char* binary;  // under the system folder
};

// The mark text ends with a comma and a space, so it matches the complete service name in the
// AddService value: "Tavolinex_vhidbus2, " would not match.
const DriverInfo kHidBus{"Tavolinex_vhidbus.inf",
                         {"TAVOLINEX_HIDBus.Dev.NT.Services", "AddService", "Tavolinex_vhidbus, "},
                         "root\\Tavolinex_vhidbus",
                         "{4D36E97D-E325-11CE-BFC1-08002BE10318}",
                         "System32/drivers/Tavolinex_vhidbus.so"};
const DriverInfo kDisplay{"Tavolinex_vdispidd.inf",
                          {"TAVOLINEX_IDD_DEV.NT.Wdf", "UmdfService", "Tavolinex_vdispidd"},
                          "root\\Tavolinex_vdispidd",
                          "{4D36E968-E325-11CE-BFC1-08002BE10318}",
                          "System32/drivers/UMDF/Tavolinex_vdispidd.so"};
// The device that InstallDrivers waits for after creating the HID bus; it is also one of the
// children that UninstallDrivers removes.
constexpr char kHidWaitId[] = "VID_1D02&PID_1714";

// These two marks serve only RemoveOldDevices, which uninstalls the display packages that carry
// them.
const DriverPackageMark kSiblingDisplay{"BMROIDD_DEV.NT.Wdf", "UmdfService", "bimorose_vdispidd"};
const DriverPackageMark kOlderDisplay{"TV_PROIDD_DEV.NT.Wdf", "UmdfService", "tv_pro_vdispidd"};
// Matched against instance ids and removed as devices only; no package is uninstalled for them.
const char* const kLegacyDevices[] = {"root\\tv_pro_vhidbus", "root\\hnvhidbus"};

// A second run waits this long for the one that changes the system; the
// first may spend a minute waiting for the HID bus's children alone.
constexpr std::chrono::seconds kInstallationWait{180};

std::string lower(std::string text) {
  // The cast matters because std::tolower is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Expects the option in lower case. A new switch that alters devices or packages must be added
// here, or it would run without the installation lock.
bool changes_the_system(const std::string& option) {
  return option == "-inst" || option == "-uninst" || option == "-removeolds";
}

// "%d.%d.%d" of the program's file version.
std::wstring GetModuleFileVersion(const std::string& path) {
  const auto record = tvlx::platform::read_version_record(path);
  if (!record.info) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"ERROR: GetFileVersionInfo, lastError: 0x%08x", record.error);
    return L"0.0.0";
  }
  // Each 32-bit word holds two numbers: 0x00020005 and 0x00030007 give "2.5.3". The low half of
  // the second word is left out.
  return std::to_wstring(record.info->file_version_ms >> 16) + L"." +
         std::to_wstring(record.info->file_version_ms & 0xFFFF) + L"." +
         std::to_wstring(record.info->file_version_ls >> 16);
}

void delete_binary(const char* relative) {
  const auto windows = tvlx::platform::known_folder_path(tvlx::platform::KnownFolder::Windows);
  // Without the Windows folder there is no path to build, so nothing is deleted. A failed deletion
  // is only logged and does not change the exit code.
  if (!windows) return;
  const std::string path = *windows + "/" + relative;
  const bool deleted = tvlx::platform::delete_file(path);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"DeleteFile %s, ret: 0x%08x", utf8_to_wide(path).c_str(), deleted ? 1u : 0u);
}

}  // namespace

bool CHwSetupApp::InitInstance(const std::vector<std::string>& args) {
  log_set_path(tvlx::platform::KnownFolder::ProgramData, nullptr);
  ProcessCommandlineArgs(args);
  // The return value says nothing about success; the outcome is in m_nRetCode, which ExitInstance
  // returns.
  return false;
}

int CHwSetupApp::ExitInstance() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"m_nRetCode: %d", m_nRetCode);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s", kClosingLine);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"");
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"ZEDOVODEZO_ERROR_CODES:");
  for (const auto& row : kErrorCodeNames) TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s = %d", row.name, row.code);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s", kClosingLine);
  // Comes last, after everything that is to be logged.
  log_release();
  return m_nRetCode;
}

void CHwSetupApp::ProcessCommandlineArgs(const std::vector<std::string>& args) {
  const std::string program = tvlx::platform::program_path();
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s", kOpeningLine);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"module path: %s", utf8_to_wide(program).c_str());
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"module version: %s", GetModuleFileVersion(program).c_str());
  if (args.empty()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"err: invalid argument specified");
    // The code starts as 0, so a run without switches has to set the failure itself.
    m_nRetCode = ZEDOVODEZO_ERROR_FAILURE;
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s", kClosingLine);
    return;
  }
  // An unreadable system version is logged as zeros and does not stop the run.
  const auto version = tvlx::platform::os_version().value_or(tvlx::platform::OsVersion{0, 0, 0, 0});
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"dwMajorVersion: %d, dwMinorVersion: %d, dwBuildNumber: %d, dwPlatformId: %d",
              version.major, version.minor, version.build, version.platform_id);
  // Removing and staging must not interleave with another run's: the whole
  // run holds the installation lock, so its switches act as one.
  std::unique_ptr<tvlx::platform::NamedMutex> installation;
  // One switch that changes the system is enough to lock the whole run, including its checks. A
  // run with only "-chkinst" or "-chksysreq" takes no lock and never waits here. The pointer is
  // declared outside this block so that the lock lasts until the function returns.
  if (std::any_of(args.begin(), args.end(), [](const std::string& arg) { return changes_the_system(lower(arg)); })) {
    uint32_t error = 0;
    installation = tvlx::platform::setup_begin_installation(kInstallationWait, &error);
    if (installation == nullptr && error != tvlx::platform::kErrorTimeout) {
      // Not busy but refused (the host's root is a link, someone else's, or
      // unwritable): waiting and retrying would never help.
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"err: no access to the device tree and driver store (%s), lastError: 0x%08x",
               utf8_to_wide(tvlx::platform::host_root()).c_str(), error);
      m_nRetCode = ZEDOVODEZO_ERROR_FAILURE;
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s", kClosingLine);
      return;
    }
    // Every other error has returned above, so a null pointer here means that the wait timed out.
    if (installation == nullptr) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"err: another installation is running, waited %d s, lastError: 0x%08x",
               static_cast<int>(kInstallationWait.count()), error);
      // A code of its own lets the caller tell a busy installer, where trying again can help, from
      // a refused one.
      m_nRetCode = ZEDOVODEZO_ERROR_FAILURE_INSTALLER_BUSY;
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s", kClosingLine);
      return;
    }
  }
  // The last recognised switch sets the exit code: "-removeolds -inst" ends with the code of
  // InstallDrivers, even if the removal failed. Unknown switches are skipped and leave the code as
  // it was, so a run with nothing else ends with 0.
  for (const auto& arg : args) {
    const std::string option = lower(arg);
    if (option == "-inst") {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"-inst specified");
      m_nRetCode = InstallDrivers();
    } else if (option == "-uninst") {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"-uninst specified");
      m_nRetCode = UninstallDrivers();
    } else if (option == "-removeolds") {
      m_nRetCode = RemoveOldDevices();
    } else if (option == "-chkinst") {
      TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"-chkinst specified");
      m_nRetCode = CheckInstalledDrivers();
    } else if (option == "-chksysreq") {
      m_nRetCode = CheckSystemRequirements();
    }
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"%s", kClosingLine);
}

int CHwSetupApp::InstallDrivers() {
  const std::string hid_inf = MakeModuleDirPath(kHidBus.inf);
  const std::string display_inf = MakeModuleDirPath(kDisplay.inf);
  const int status = HNExtDrvCheckDriverStatus(hid_inf, kHidBus.mark);
  if (status == ZEDOVODEZO_ERROR_DRV_SAME_VERSION_INSTALLED || status == ZEDOVODEZO_ERROR_DRV_LOW_VERSION_INSTALLED ||
      status == ZEDOVODEZO_ERROR_DRV_HIGH_VERSION_INSTALLED)
    return status;
  // What remains is a version that could not be read or compared; staging is not attempted then.
  if (status != ZEDOVODEZO_ERROR_DRV_NOT_INSTALLED) return ZEDOVODEZO_ERROR_FAILURE;
  // Both versions are checked before either package is staged.
  if (ReadPackageDriverVersion(display_inf).empty()) return ZEDOVODEZO_ERROR_FAILURE;

  int result = HNExtDrvPreinstallPackage(hid_inf, kHidBus.mark, kHidBus.hardware_id);
  if (result != ZEDOVODEZO_ERROR_SUCCESS) {
    // Takes back what is already in place. The code returned is that of the failed staging, not
    // that of this cleanup.
    UninstallDrivers();
    return result;
  }
  // Waits for the child device before going on to the display driver. A timeout is not an error,
  // so the display driver is still installed after it.
  if (HNExtDrvCreateRawDevice(hid_inf, kHidBus.class_guid, kHidBus.hardware_id, true, kHidWaitId) !=
      ZEDOVODEZO_ERROR_SUCCESS)
    return ZEDOVODEZO_ERROR_FAILURE_CREATE_RAW_DEVICE;
  result = HNExtDrvPreinstallPackage(display_inf, kDisplay.mark, kDisplay.hardware_id);
  if (result != ZEDOVODEZO_ERROR_SUCCESS) {
    UninstallDrivers();
    return result;
  }
  // No wait for the display device, so the empty wait id is not used; this result decides the
  // whole installation.
  return HNExtDrvCreateRawDevice(display_inf, kDisplay.class_guid, kDisplay.hardware_id, false, "");
}

int CHwSetupApp::UninstallDrivers() {
  // The child devices are removed first, while the bus they belong to is still there.
  for (const char* child : {"USB\\VID_1D02&PID_1712", "USB\\VID_1D02&PID_1714", "USB\\VID_1D02&PID_1715"})
    HNExtDrvDeleteDevice(child);
  HNExtDrvUninstallDriver(kHidBus.mark, kHidBus.hardware_id);
  // The binary is deleted only after the devices and the package that use it have been dealt with.
  delete_binary(kHidBus.binary);
  // Only the result of the display driver is returned; that of the HID bus is dropped, and its
  // failure does not stop the display driver's removal.
  const int result = HNExtDrvUninstallDriver(kDisplay.mark, kDisplay.hardware_id);
  delete_binary(kDisplay.binary);
  return result;
}

int CHwSetupApp::RemoveOldDevices() {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"Remove trach old devices : %d", 2);
  for (const char* id : kLegacyDevices) {
    // The result is only logged, so neither device can stop the rest of the cleanup.
    const int removed = HNExtDrvDeleteDevice(id);
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"device remove %s result %d", utf8_to_wide(id).c_str(), removed);
  }
  HNExtDrvUninstallDriver(kSiblingDisplay, "root\\bimorose_vdispidd");
  // The exit code comes from this last removal alone.
  return HNExtDrvUninstallDriver(kOlderDisplay, "root\\tv_pro_vdispidd");
}

int CHwSetupApp::CheckInstalledDrivers() {
  const int status = HNExtDrvCheckDriverStatus(MakeModuleDirPath(kHidBus.inf), kHidBus.mark);
  // The display driver is looked at only if the HID bus matches its package, so 1001 from this
  // function means that both match. If the HID bus is older, 1002 is returned whatever the state
  // of the display driver.
  if (status != ZEDOVODEZO_ERROR_DRV_SAME_VERSION_INSTALLED) return status;
  return HNExtDrvCheckDriverStatus(MakeModuleDirPath(kDisplay.inf), kDisplay.mark);
}
