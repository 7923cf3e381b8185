// The name of the wireless network the PC is connected to, as the Wi-Fi
// label shows it. Slow where the system is (WMI): called off the UI thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/net/net_adapters.h"

namespace tvlx::agent {

// The profile of the last connected wireless adapter that has one; empty
// when none. Adapters without a profile are skipped.
std::string wireless_profile_name(const std::vector<platform::NetAdapter>& adapters,
                                  const std::map<uint32_t, std::string>& profiles);
// The same over the system's adapters and profiles.
std::string GetWirelessProfileName();

}  // namespace tvlx::agent
