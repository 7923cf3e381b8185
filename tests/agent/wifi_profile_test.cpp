// The Wi-Fi label's network name: the adapters of a sysfs tree built here
// and the profiles of the simulated system's file, and the choice among
// them as a table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "agent/ui/wifi_profile.h"
#include "platform/files/known_folders.h"

namespace tvlx::test {
namespace {

namespace fs = std::filesystem;
using platform::NetAdapter;

// Fields not set here keep the defaults of NetAdapter.
NetAdapter adapter(uint32_t index, uint32_t medium, uint32_t connected) {
  NetAdapter a;
  a.interface_index = index;
  a.ndis_physical_medium = medium;
  a.media_connect_state = connected;
  return a;
}

TEST(WifiProfile, TheLastConnectedWirelessAdapterWithAProfile) {
  // Index 5 has a profile although its adapter is Ethernet, so the first case can only come out
  // empty because of the medium. Index 9 is left out on purpose, for the case of an adapter
  // without a profile.
  const std::map<uint32_t, std::string> profiles = {{2, "Office"}, {3, "Home"}, {4, "Phone"}, {5, "Cable"}};
  struct Case {
    const char* what;
    std::vector<NetAdapter> adapters;
    std::string name;
  };
  const Case cases[] = {
      {"Ethernet only", {adapter(5, platform::NdisPhysicalMedium802_3, 1)}, ""},
      {"native 802.11", {adapter(2, platform::NdisPhysicalMediumNative802_11, 1)}, "Office"},
      {"wireless LAN and WAN, the later wins",
       {adapter(3, platform::NdisPhysicalMediumWirelessLan, 1), adapter(4, platform::NdisPhysicalMediumWirelessWan, 1)},
       "Phone"},
      {"an adapter without a profile is skipped",
       {adapter(3, platform::NdisPhysicalMediumNative802_11, 1), adapter(9, platform::NdisPhysicalMediumNative802_11, 1)},
       "Home"},
      {"a disconnected adapter does not count", {adapter(2, platform::NdisPhysicalMediumNative802_11, 0)}, ""},
      {"no adapters", {}, ""},
  };
  // An empty expected name means that no adapter qualified. In the skipped-adapter case index 9
  // comes last but has no entry, so the earlier index 3 still gives "Home".
  for (const Case& c : cases) EXPECT_EQ(agent::wireless_profile_name(c.adapters, profiles), c.name) << c.what;
}

TEST(WifiProfile, AdaptersFromSysfsAndProfilesFromTheSystemFile) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier process with
  // the same id may have left.
  fs::path root = fs::temp_directory_path() / ("tvlx-wifi-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Wired and wireless adapters differ here only by the "wireless" subdirectory, since each gets
  // the same type 1. Each stream is a temporary, so its file is flushed and closed before anything
  // reads it.
  auto adapter_dir = [&](const char* name, const char* index, const char* state, bool wireless) {
    fs::path d = root / "net" / name;
    fs::create_directories(wireless ? d / "wireless" : d);
    std::ofstream(d / "ifindex") << index << "\n";
    std::ofstream(d / "operstate") << state << "\n";
    std::ofstream(d / "type") << "1\n";
  };
  adapter_dir("eth0", "2", "up", false);
  adapter_dir("wlan0", "3", "up", true);
  adapter_dir("wlan1", "4", "down", true);
  adapter_dir("odd", "x7", "up", true);  // no index: not an adapter
  fs::create_directories(root / "windows");
  // An entry is index, tab, name. "bad line" has no tab and must be dropped without losing the
  // entry after it, while quotes and angle brackets must come through unchanged.
  std::ofstream(root / "windows" / "network_profiles") << "2\tWired\n3\tCafe \"Tavolina\" <5G>\nbad line\n4\tOther\n";
  ::setenv("TVLX_SYSFS_NET", (root / "net").c_str(), 1);
  platform::set_known_folder_override(platform::KnownFolder::Windows, (root / "windows").string());

  std::vector<NetAdapter> adapters = platform::net_adapters();
  // eth0, wlan0 and wlan1: an adapter that is down is still listed, and only the one with the
  // unreadable index is left out.
  ASSERT_EQ(adapters.size(), 3u);
  std::map<uint32_t, std::string> profiles = platform::net_connection_profiles();
  EXPECT_EQ(profiles, (std::map<uint32_t, std::string>{{2, "Wired"}, {3, "Cafe \"Tavolina\" <5G>"}, {4, "Other"}}));
  // Only wlan0 passes each condition: eth0 is up and has a profile but is wired, and wlan1 is
  // wireless with the profile "Other" but is down.
  EXPECT_EQ(agent::GetWirelessProfileName(), "Cafe \"Tavolina\" <5G>");

  // Nothing there: no name.
  platform::set_known_folder_override(platform::KnownFolder::Windows, (root / "none").string());
  // The adapters are still present at this point, so the empty name comes from the absent profile
  // file alone.
  EXPECT_EQ(agent::GetWirelessProfileName(), "");
  ::setenv("TVLX_SYSFS_NET", (root / "none").c_str(), 1);
  EXPECT_TRUE(platform::net_adapters().empty());
  ::unsetenv("TVLX_SYSFS_NET");
  // The override and the variable are process-wide, so both are put back for the tests that
  // follow.
  platform::set_known_folder_override(platform::KnownFolder::Windows, std::nullopt);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tvlx::test
