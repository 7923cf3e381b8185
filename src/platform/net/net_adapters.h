// The network adapters and connection profiles that WMI's MSFT_NetAdapter
// and MSFT_NetConnectionProfile list. Adapters come from sysfs
// (/sys/class/net, or the folder TVLX_SYSFS_NET names); no network manager
// runs here, so the profiles come from the file "network_profiles" in the
// simulated system's folder, one "<interface index>\t<name>" a line, and
// there are none without it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvlx::platform {

// NdisPhysicalMedium values.
constexpr uint32_t NdisPhysicalMediumUnspecified = 0;
constexpr uint32_t NdisPhysicalMediumWirelessLan = 1;
constexpr uint32_t NdisPhysicalMediumWirelessWan = 8;
constexpr uint32_t NdisPhysicalMediumNative802_11 = 9;
constexpr uint32_t NdisPhysicalMedium802_3 = 14;

struct NetAdapter {
  std::string name;
  uint32_t interface_index = 0;
  uint32_t ndis_physical_medium = NdisPhysicalMediumUnspecified;
  uint32_t media_connect_state = 0;  // 1 connected
};

std::vector<NetAdapter> net_adapters();
// Interface index to profile name; a later line replaces an earlier one.
std::map<uint32_t, std::string> net_connection_profiles();

}  // namespace tvlx::platform
