/*
 * Keeps driver packages and root devices as small key=value files, one record per .conf file in
 * two folders under the host's store. Writers check the values, then go through write_fields;
 * listings go through conf_files and read_fields, which pass over what they cannot read. Nothing
 * is cached in memory, so each call sees the files as they are at that moment. Packages are found
 * by file name, devices by the instance_id inside the file.
 */
#include "platform/devices/driver_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/text/text.h"
#include "platform/devices/host_paths.h"

namespace tvlx::platform {
namespace {

namespace fs = std::filesystem;

// A package record has eight values of at most 1024 bytes, a little over 8 KB with its keys, so
// whatever store_add_package writes stays readable under this limit.
constexpr size_t kMaxFileBytes = 16 * 1024;
constexpr size_t kMaxEntries = 256;

using Fields = std::map<std::string, std::string>;

// A line break inside a value would start another field when the file is read back. An '=' may
// stay, since read_fields splits at the first one.
bool clean_value(const std::string& value) {
  return value.size() <= 1024 &&
         std::none_of(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; });
}

// The name becomes part of a file name, so separators and dots are refused and the record stays in
// its folder. The unsigned char matters: isalnum is undefined for negative values.
bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= 64 &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

bool ensure_folder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  chmod(path.c_str(), 0700);
  // create_directories also returns false for a folder that was there already, so the answer comes
  // from looking at the path afterwards.
  return fs::is_directory(path, ec);
}

// Written whole to a temporary name and renamed, so a reader never sees half.
bool write_fields(const std::string& path, const Fields& fields) {
  // Every field is checked before the temporary is opened, so a refused record leaves the stored
  // one untouched.
  for (const auto& [key, value] : fields)
    if (!clean_value(key) || !clean_value(value)) return false;
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    for (const auto& [key, value] : fields) out << key << '=' << value << '\n';
    // Buffered output may fail only here; the flush must succeed before the rename replaces the
    // earlier record.
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// A missing file fails at file_size and gives nothing, as an oversized one does. Lines without '='
// are skipped, and of duplicate keys the last one wins.
std::optional<Fields> read_fields(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  Fields fields;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::vector<std::string> conf_files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A leftover "x.conf.tmp" has the extension ".tmp", so an interrupted write is not taken for a
    // record.
    if (it->path().extension() == ".conf") files.push_back(it->path().string());
    if (files.size() >= kMaxEntries) break;
  }
  // Directory iteration has no defined order; sorting makes the listings repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string packages_folder(const std::string& root) { return host_store_folder(root) + "/packages"; }
std::string devices_folder(const std::string& root) { return host_store_folder(root) + "/devices"; }

// "root\Tavolinex_vdispidd" -> "Tavolinex_vdispidd"
std::string device_name_of(const std::string& hardware_id) {
  const auto slash = hardware_id.rfind('\\');
  return slash == std::string::npos ? hardware_id : hardware_id.substr(slash + 1);
}

// Reads the device files one by one and compares the stored id exactly, including case. The file's
// own name plays no part.
std::optional<std::string> device_file_of(const std::string& root, const std::string& instance_id) {
  for (const auto& file : conf_files(devices_folder(root))) {
    const auto fields = read_fields(file);
    if (fields && fields->count("instance_id") && fields->at("instance_id") == instance_id) return file;
  }
  return std::nullopt;
}

}  // namespace

bool store_add_package(const std::string& root, const DriverPackage& package) {
  if (!valid_name(package.service) || package.module_path.empty() || package.module_path[0] != '/' ||
      (package.framework != "iddcx" && package.framework != "wdm") || package.hardware_id.empty())
    return false;
  if (!ensure_folder(packages_folder(root))) return false;
  // The service name is the key: adding a package for the same service replaces its record.
  return write_fields(packages_folder(root) + "/" + package.service + ".conf",
                      {{"service", package.service},
                       {"module", package.module_path},
                       {"framework", package.framework},
                       {"hardware_id", package.hardware_id},
                       {"description", package.description},
                       {"class", package.setup_class},
                       {"version", package.version},
                       {"inf", package.inf_path}});
}

bool store_remove_package(const std::string& root, const std::string& service) {
  if (!valid_name(service)) return false;
  std::error_code ec;
  // Removing a package that is not there gives false, just as an error does.
  return fs::remove(packages_folder(root) + "/" + service + ".conf", ec);
}

std::vector<DriverPackage> store_packages(const std::string& root) {
  std::vector<DriverPackage> packages;
  for (const auto& file : conf_files(packages_folder(root))) {
    auto fields = read_fields(file);
    if (!fields) continue;
    // The values follow the member order of DriverPackage and must move with it. A key missing
    // from the file becomes an empty string through operator[].
    DriverPackage p{(*fields)["service"], (*fields)["module"],      (*fields)["framework"],
                    (*fields)["hardware_id"], (*fields)["description"], (*fields)["class"],
                    (*fields)["version"], (*fields)["inf"]};
    if (valid_name(p.service) && !p.hardware_id.empty()) packages.push_back(std::move(p));
  }
  return packages;
}

std::optional<std::string> store_add_root_device(const std::string& root,
                                                 const std::string& hardware_id) {
  const std::string name = device_name_of(hardware_id);
  if (!valid_name(name) || !clean_value(hardware_id)) return std::nullopt;
  if (!ensure_folder(devices_folder(root))) return std::nullopt;
  // Takes the lowest free number: with 0000 and 0002 present the new device gets 0001, so the
  // number of a removed device is used again. The bound keeps the suffix at four digits.
  for (int number = 0; number < 10000; ++number) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%04d", number);
    const std::string instance_id = "ROOT\\" + name + "\\" + suffix;
    if (device_file_of(root, instance_id)) continue;
    // For "root\Tavolinex_vdispidd" the first file is "Tavolinex_vdispidd_0000.conf", holding the
    // id "ROOT\Tavolinex_vdispidd\0000".
    const std::string file = devices_folder(root) + "/" + name + "_" + suffix + ".conf";
    if (!write_fields(file, {{"instance_id", instance_id}, {"hardware_id", hardware_id}, {"disabled", "0"}}))
      return std::nullopt;
    return instance_id;
  }
  return std::nullopt;
}

bool store_set_root_device_disabled(const std::string& root, const std::string& instance_id,
                                    bool disabled) {
  const auto file = device_file_of(root, instance_id);
  if (!file) return false;
  // The whole record is read and written back, so the fields other than "disabled" survive the
  // change.
  auto fields = read_fields(*file);
  if (!fields) return false;
  (*fields)["disabled"] = std::string(disabled ? "1" : "0");  // not operator=(const char*): a GCC 12 false -Wrestrict
  return write_fields(*file, *fields);
}

int store_remove_root_devices(const std::string& root, const std::string& hardware_id) {
  int removed = 0;
  for (const auto& file : conf_files(devices_folder(root))) {
    const auto fields = read_fields(file);
    if (!fields || !fields->count("hardware_id")) continue;
    if (tvlx::text::ascii_lower(fields->at("hardware_id")) != tvlx::text::ascii_lower(hardware_id)) continue;
    std::error_code ec;
    // Counts just the files really deleted; one that cannot be removed does not stop the rest.
    if (fs::remove(file, ec)) ++removed;
  }
  return removed;
}

bool store_remove_root_device(const std::string& root, const std::string& instance_id) {
  const auto file = device_file_of(root, instance_id);
  std::error_code ec;
  return file && fs::remove(*file, ec);
}

std::vector<RootDevice> store_root_devices(const std::string& root) {
  std::vector<RootDevice> devices;
  for (const auto& file : conf_files(devices_folder(root))) {
    auto fields = read_fields(file);
    if (!fields || (*fields)["instance_id"].empty()) continue;
    // Only the exact text "1" disables a device; a missing field leaves it enabled.
    devices.push_back({(*fields)["instance_id"], (*fields)["hardware_id"], (*fields)["disabled"] == "1"});
  }
  return devices;
}

}  // namespace tvlx::platform
