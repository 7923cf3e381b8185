/*
 * Picks the name of the connected wireless network by matching network adapters to connection
 * profiles through the interface index.
 */
#include "agent/ui/wifi_profile.h"

#include "common/log/logger.h"

namespace tvlx::agent {

std::string wireless_profile_name(const std::vector<platform::NetAdapter>& adapters,
                                  const std::map<uint32_t, std::string>& profiles) {
  std::string name;
  for (const platform::NetAdapter& a : adapters) {
    // Only state 1 counts as connected.
    if (a.media_connect_state != 1) continue;
    uint32_t m = a.ndis_physical_medium;
    if (m != platform::NdisPhysicalMediumWirelessLan && m != platform::NdisPhysicalMediumWirelessWan &&
        m != platform::NdisPhysicalMediumNative802_11) {
      continue;
    }
    auto it = profiles.find(a.interface_index);
    if (it == profiles.end()) {
      TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"Unknown profile. Skip this.");
      continue;
    }
    // The loop goes on after a hit, so the last match wins: adapters with profiles "Home" and then
    // "Office" give "Office".
    name = it->second;
  }
  return name;
}

std::string GetWirelessProfileName() {
  return wireless_profile_name(platform::net_adapters(), platform::net_connection_profiles());
}

}  // namespace tvlx::agent
