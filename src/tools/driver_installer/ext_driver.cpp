/*
 * Checks, stages and removes driver packages, recognising an installed one by a mark text inside
 * its INF. The status check and the removal both scan the installed oem*.inf files through
 * mark_value; staging and removal call functions looked up in the DIFx library, which is loaded
 * anew for each operation. HNExtDrvPreinstallPackage runs HNExtDrvUninstallDriver first, so
 * staging also removes the devices and packages that match the mark. Results are the installer's
 * own codes, with the DIFx results going to the log.
 */
#include "tools/driver_installer/ext_driver.h"

#include <cctype>
#include <vector>

#include "common/text/text.h"
#include "platform/difx/difx_api.h"
#include "platform/devices/driver_inf.h"
#include "platform/process/dynamic_library.h"
#include "platform/files/file_io.h"
#include "platform/files/find_files.h"
#include "platform/files/module_path.h"
#include "tools/driver_installer/driver_version.h"
#include "tools/driver_installer/error_codes.h"
#include "tools/driver_installer/ext_device.h"
#include "tools/driver_installer/ini_access.h"
#include "common/log/logger.h"

namespace {

using tvlx::text::utf8_to_wide;

constexpr char kDifxLibrary[] = "amd64/libdifxapi.so";
constexpr size_t kMarkValueChars = 64;
constexpr uint32_t kErrorAlreadyExists = 183;

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The installed INF files, oem*.inf in the system's inf folder.
std::vector<std::string> installed_infs() {
  std::vector<std::string> paths;
  const auto folder = tvlx::platform::system_inf_folder();
  // Without the folder the list is empty, so a status check then reports the driver as not
  // installed.
  if (!folder) return paths;
  if (const auto files = tvlx::platform::find_files(*folder, "oem*.inf"))
    for (const auto& file : *files)
      if (!file.directory) paths.push_back(*folder + "/" + file.name);
  return paths;
}

std::string mark_value(const std::string& inf, const DriverPackageMark& mark) {
  return CIniAccess(inf).ReadString(mark.section, mark.key, kMarkValueChars);
}

// The installation library, released when it goes out of scope.
class DifxLibrary {
 public:
  // A failed load leaves a null handle; callers must test loaded() before asking for a function.
  DifxLibrary() : handle_(tvlx::platform::load_library(path())) {}
  ~DifxLibrary() {
    if (handle_ != nullptr) tvlx::platform::free_library(handle_);
  }
  // A copy would free the same handle a second time.
  DifxLibrary(const DifxLibrary&) = delete;
  DifxLibrary& operator=(const DifxLibrary&) = delete;

  static std::string path() { return MakeModuleDirPath(kDifxLibrary); }
  bool loaded() const { return handle_ != nullptr; }
  // The caller names the pointer type, which must fit the symbol since nothing checks it. The
  // pointer may be null, and it may be used only while this object lives.
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(tvlx::platform::find_symbol(handle_, name));
  }

 private:
  tvlx::platform::LibraryHandle handle_;
};

}  // namespace

std::string MakeModuleDirPath(const std::string& name) { return tvlx::platform::program_folder() + "/" + name; }

std::string ReadPackageDriverVersion(const std::string& package_inf) {
  const std::string version = ReadInfDriverVersion(package_inf);
  // A part over 65535 could be staged but never compared again: every later
  // check of the installed package would fail.
  if (version.empty() || !SplitDriverVersion(version)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"failed to read the driver version of %s (%s)",
             utf8_to_wide(package_inf).c_str(), utf8_to_wide(version).c_str());
    return {};
  }
  return version;
}

int HNExtDrvCheckDriverStatus(const std::string& package_inf, const DriverPackageMark& mark) {
  const std::string package_version = ReadPackageDriverVersion(package_inf);
  if (package_version.empty()) return ZEDOVODEZO_ERROR_FAILURE;
  for (const auto& inf : installed_infs()) {
    // The text may stand anywhere in the value, but its case must match here.
    if (mark_value(inf, mark).find(mark.text) == std::string::npos) continue;
    const std::string installed = ReadInfDriverVersion(inf);
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"installed: %s, version: %s, package version: %s", utf8_to_wide(inf).c_str(),
                utf8_to_wide(installed).c_str(), utf8_to_wide(package_version).c_str());
    if (!installed.empty()) return CompareDriverVersions(installed, package_version);
  }
  return ZEDOVODEZO_ERROR_DRV_NOT_INSTALLED;
}

int HNExtDrvPreinstallPackage(const std::string& package_inf, const DriverPackageMark& mark,
                              const std::string& hardware_id) {
  // The result is ignored because a missing library shows up again in the check below. By then the
  // matching devices have already been removed.
  HNExtDrvUninstallDriver(mark, hardware_id);
  DifxLibrary difx;
  if (!difx.loaded()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"strDIFxDllPath: %s not found", utf8_to_wide(DifxLibrary::path()).c_str());
    return ZEDOVODEZO_ERROR_FAILURE_DIFXAPI_NOT_FOUND;
  }
  const auto preinstall = difx.function<PFN_DriverPackagePreinstallW>("DriverPackagePreinstallW");
  if (preinstall == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"no entry point for DriverPackagePreinstallW");
    return ZEDOVODEZO_ERROR_FAILURE_DIFXAPI_NOT_FOUND;
  }
  // The library takes UTF-16 text, unlike the wide strings made for the log. The string must stay
  // alive during the call, which gets only a pointer into it.
  const std::u16string path = tvlx::text::utf8_to_utf16_lossy(package_inf);
  const uint32_t result = preinstall(path.c_str(), 0);
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"DriverPackagePreinstall %s, ret: 0x%08x", utf8_to_wide(package_inf).c_str(), result);
  // A package that is already in the store counts as staged.
  return result == 0 || result == kErrorAlreadyExists ? ZEDOVODEZO_ERROR_SUCCESS : ZEDOVODEZO_ERROR_FAILURE;
}

int HNExtDrvUninstallDriver(const DriverPackageMark& mark, const std::string& hardware_id) {
  // Devices go before the packages, and also before the library is loaded, so they are removed
  // even when the function ends with the code for a missing library.
  HNExtDrvDeleteDevice3(mark.text);
  HNExtDrvDeleteDevice(hardware_id);
  DifxLibrary difx;
  if (!difx.loaded()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"LoadLibrary error. file not found");
    return ZEDOVODEZO_ERROR_FAILURE_DIFXAPI_NOT_FOUND;
  }
  const auto uninstall = difx.function<PFN_DriverPackageUninstallW>("DriverPackageUninstallW");
  if (uninstall == nullptr) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_DRIVER, L"GetProcAddress error. DriverPackageUninstallW not found");
    return ZEDOVODEZO_ERROR_FAILURE_DIFXAPI_NOT_FOUND;
  }
  for (const auto& inf : installed_infs()) {
    // Case is ignored here, so a mark written in other case is still removed.
    if (upper(mark_value(inf, mark)).find(upper(mark.text)) == std::string::npos) continue;
    const std::u16string path = tvlx::text::utf8_to_utf16_lossy(inf);
    int32_t reboot = 0;
    // Forced, and with the package's files deleted as well. The reboot flag is received but not
    // passed on to the caller.
    const uint32_t result = uninstall(path.c_str(), DRIVER_PACKAGE_FORCE | DRIVER_PACKAGE_DELETE_FILES, nullptr, &reboot);
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DRIVER, L"DriverPackageUninstall %s, ret: 0x%08x", utf8_to_wide(inf).c_str(), result);
    // Runs whatever the uninstall returned, so an INF that is still in the folder is deleted here
    // and later scans do not find its mark.
    HNExtDrvDeleteOemFiles(inf);
  }
  return ZEDOVODEZO_ERROR_SUCCESS;
}

int HNExtDrvDeleteOemFiles(const std::string& inf_path) {
  if (tvlx::platform::file_status(inf_path) != tvlx::platform::FileStatus::Found) return 0;
  tvlx::platform::delete_file(inf_path);
  const size_t dot = inf_path.rfind('.');
  // The precompiled file shares the INF's base name: "oem12.inf" leads to "oem12.pnf".
  tvlx::platform::delete_file(inf_path.substr(0, dot) + ".pnf");
  return 1;
}
