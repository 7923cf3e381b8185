// Staging copies the INF into the system's inf folder as oem<N>.inf and the
// driver binary to the place its INF names under the system folder, and
// records the package in the platform host's driver store, where a device
// with its hardware id finds it.
#include "platform/difx/difx_api.h"

#include <filesystem>
#include <string>

#include "common/text/text.h"
#include "platform/devices/driver_inf.h"
#include "platform/devices/driver_store.h"
#include "platform/files/file_io.h"
#include "platform/files/find_files.h"
#include "platform/devices/host_paths.h"
#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"

namespace {

namespace fs = std::filesystem;
using namespace tvlx::platform;

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorInvalidInf = 0xE0000014;  // ERROR_NO_SECTION-like: not a package we can stage
constexpr size_t kMaxInfBytes = 1u << 20;
constexpr int kMaxOemFiles = 10000;

// Turns a failed conversion into nullopt, so that its exception does not leave through the extern
// "C" entry points; they report it as an invalid parameter, just like null.
std::optional<std::string> path_of(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  try {
    return tvlx::text::utf16_to_utf8(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The result of creating the folder is not checked on its own: if the folder is still missing,
// copy_file fails and returns false.
bool copy_over(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(folder_of(to), ec);
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// weakly_canonical also accepts a path whose last parts do not exist; on an error the path is
// compared as it was given.
std::string canonical_or_same(const std::string& path) {
  std::error_code ec;
  const auto c = fs::weakly_canonical(path, ec);
  return ec ? path : c.string();
}

uint32_t preinstall(const std::string& inf_path) {
  const auto content = read_file(inf_path, kMaxInfBytes);
  if (!content) return kErrorFileNotFound;
  const auto inf = read_inf_driver(inf_path);
  const auto inf_folder = system_inf_folder();
  if (!inf || !inf_folder) return kErrorInvalidInf;
  if (!create_directories(*inf_folder)) return kErrorAccessDenied;
  // A duplicate is found by its whole content under whatever oem number it has, so the name of the
  // source INF plays no part. This runs before any file is copied.
  const auto staged = find_files(*inf_folder, "oem*.inf");
  for (const auto& file : staged.value_or(std::vector<FoundFile>{}))
    if (file.regular && read_file(*inf_folder + "/" + file.name, kMaxInfBytes) == content) return kErrorAlreadyExists;
  std::string oem;
  // Takes the lowest free number: with oem0.inf and oem2.inf there, the result is oem1.inf. Only a
  // clear NotFound counts as free, and oem stays empty when all numbers are used up.
  for (int n = 0; n < kMaxOemFiles && oem.empty(); ++n) {
    const std::string candidate = *inf_folder + "/oem" + std::to_string(n) + ".inf";
    if (file_status(candidate) == FileStatus::NotFound) oem = candidate;
  }
  // The order is binary, INF, store record, so that a record is added only once both files it
  // names have been written.
  if (oem.empty() || !copy_over(inf->binary_source, inf->package.module_path)) return kErrorFileNotFound;
  if (!write_file_atomically(oem, *content)) return kErrorAccessDenied;
  // The record names the staged copy instead of the caller's INF, because uninstall matches
  // packages by that path.
  DriverPackage package = inf->package;
  package.inf_path = oem;
  // The staged INF has to go again when the store refuses the record, else the next attempt would
  // find equal content and answer that the package already exists.
  if (!store_add_package(host_root(), package)) {
    std::error_code ec;
    fs::remove(oem, ec);
    return kErrorInvalidInf;
  }
  return kErrorSuccess;
}

uint32_t uninstall(const std::string& inf_path, uint32_t flags) {
  const auto inf_folder = system_inf_folder();
  // Only an INF directly inside the system INF folder is accepted. Both sides are made canonical
  // so that links or ".." in a path do not defeat the comparison.
  if (!inf_folder || canonical_or_same(folder_of(inf_path)) != canonical_or_same(*inf_folder))
    return ERROR_DRIVER_PACKAGE_NOT_IN_STORE;
  if (file_status(inf_path) != FileStatus::Found) return kErrorFileNotFound;
  // Read before the files are deleted, since the service and the binary's path are known only from
  // the INF. If it cannot be parsed, the INF is still deleted but the store and the binary are
  // left alone.
  const auto inf = read_inf_driver(inf_path);
  const std::string root = host_root();
  // Removal goes by service name, so the INF path is compared as well: a service recorded from
  // another INF does not trigger it.
  if (inf)
    for (const auto& package : store_packages(root))
      if (package.service == inf->package.service && canonical_or_same(package.inf_path) == canonical_or_same(inf_path))
        store_remove_package(root, package.service);
  std::error_code ec;
  if (inf && (flags & DRIVER_PACKAGE_DELETE_FILES) != 0) fs::remove(inf->package.module_path, ec);
  // The precompiled .pnf goes with its INF: once the INF is gone nothing
  // else names it.
  fs::remove(fs::path(inf_path).replace_extension(".pnf"), ec);
  fs::remove(inf_path, ec);
  return kErrorSuccess;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t DriverPackagePreinstallW(const char16_t* inf_path,
                                                                                   uint32_t flags) {
  const auto path = path_of(inf_path);
  if (!path || flags != 0) return kErrorInvalidParameter;
  return preinstall(*path);
}

extern "C" __attribute__((visibility("default"))) uint32_t DriverPackageUninstallW(const char16_t* inf_path,
                                                                                  uint32_t flags,
                                                                                  const void* installer_info,
                                                                                  int32_t* need_reboot) {
  // Set before the arguments are checked, so the caller reads a defined value even after an error.
  if (need_reboot != nullptr) *need_reboot = 0;
  const auto path = path_of(inf_path);
  if (!path || installer_info != nullptr) return kErrorInvalidParameter;
  return uninstall(*path, flags);
}
