/*
 * Builds the adapter list from one sysfs folder per interface, and the profile map from a
 * tab-separated text file. Both readers skip entries they cannot parse and return an empty result
 * when their source cannot be opened, so callers get no error to handle.
 */
#include "platform/net/net_adapters.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/known_folders.h"

namespace tvlx::platform {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute's first line; empty when it cannot be read.
std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

uint32_t medium_of(const fs::path& adapter) {
  std::error_code ec;
  // With the error code passed, a failed lookup counts as absent instead of throwing.
  if (fs::exists(adapter / "wireless", ec) || fs::exists(adapter / "phy80211", ec)) {
    return NdisPhysicalMediumNative802_11;
  }
  std::ifstream uevent(adapter / "uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line == "DEVTYPE=wwan") return NdisPhysicalMediumWirelessWan;
    if (line == "DEVTYPE=wlan") return NdisPhysicalMediumNative802_11;
  }
  // Wireless interfaces commonly report type 1 as well, so this comes after the wireless and
  // DEVTYPE tests; earlier, it would list them as wired.
  return first_line(adapter / "type") == "1" ? NdisPhysicalMedium802_3 : NdisPhysicalMediumUnspecified;
}

}  // namespace

std::vector<NetAdapter> net_adapters() {
  const char* root = std::getenv("TVLX_SYSFS_NET");
  fs::path folder = root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/sys/class/net");
  std::vector<NetAdapter> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    NetAdapter a;
    a.name = it->path().filename().string();
    std::string index = first_line(it->path() / "ifindex");
    // At most nine digits, so 999999999 is the largest index: stoul cannot throw and the value
    // fits 32 bits.
    if (index.empty() || index.size() > 9 || index.find_first_not_of("0123456789") != std::string::npos) continue;
    a.interface_index = static_cast<uint32_t>(std::stoul(index));
    a.ndis_physical_medium = medium_of(it->path());
    a.media_connect_state = first_line(it->path() / "operstate") == "up" ? 1 : 0;
    out.push_back(a);
  }
  return out;
}

std::map<uint32_t, std::string> net_connection_profiles() {
  std::map<uint32_t, std::string> out;
  std::optional<std::string> system = known_folder_path(KnownFolder::Windows);
  if (!system) return out;
  std::ifstream in(*system + "/network_profiles");
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    // The tab's position is the index's length, held to one to nine digits for the same reason:
    // "3\tHome" gives index 3 and name "Home".
    if (tab == 0 || tab == std::string::npos || tab > 9) continue;
    std::string index = line.substr(0, tab);
    if (index.find_first_not_of("0123456789") != std::string::npos) continue;
    out[static_cast<uint32_t>(std::stoul(index))] = line.substr(tab + 1);
  }
  return out;
}

}  // namespace tvlx::platform
