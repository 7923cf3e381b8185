#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/log/logger.h"
#include "common/text/text.h"
#include "platform/process/process.h"
#include "server_core/settings/config_client.h"
#include "server_core/settings/config_manager.h"
#include "tests/server_core/settings_fixture.h"
#include "tests/support/log_lines.h"

namespace fs = std::filesystem;

namespace {

void set_display_name(__TVLX_CLIENT_CONTEXT& client, const std::u16string& name) {
  std::fill(std::begin(client.client_current_display_name), std::end(client.client_current_display_name), u'\0');
  std::copy(name.begin(), name.end(), client.client_current_display_name);
}

std::u16string display_name(const __TVLX_CLIENT_CONTEXT& client) {
  return tvlx::text::utf16_from_field(client.client_current_display_name, 256);
}

}  // namespace

TEST_F(SettingsTest, MissingFileIsCreatedWithCloneModeChecked) {
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(read_with_configparser(), (IniFile{{"common", {{"clone_mode_checked", "0"}}}}));
}

// Every kind of change, then the file as an independent INI reader sees it.
TEST_F(SettingsTest, SequenceOfChangesIsReadBackByConfigparser) {
  ASSERT_EQ(start(), 0);
  tvlx_server_core_config_manager_set_cache_target(1, 3232235777u);
  tvlx_server_core_config_manager_set_cache_target(2, 99);  // unknown app type: no change
  tvlx_server_core_config_manager_set_auto_start(1);
  EXPECT_EQ(tvlx_server_core_config_manager_get_duplication_mode(), "auto");
  const std::u16string server_uuid = tvlx_server_core_config_manager_get_server_uuid();
  tvlx_server_core_config_manager_set_clone_mode_checked(1);

  auto tablet = make_client(u"6B29FC40-CA47-1067-B31D-00DD010662DA");
  set_display_name(*tablet, u"\\\\.\\DISPLAY2");
  tablet->display_scaling = 1;
  tvlx_server_core_client_set_frame_rate(*tablet, 60);
  tvlx_server_core_config_manager_set_client_info(tablet);
  tvlx_server_core_config_manager_set_last_used_resolution(tablet, 2732, 2048);

  const IniFile ini = read_with_configparser();
  const IniFile expected{
      {"common",
       {{"clone_mode_checked", "1"},
        {"tavolina_target", "3232235777"},
        {"auto_start", "1"},
        {"duplication_mode", "auto"},
        {"server_uuid", tvlx::text::utf16_to_utf8(server_uuid)}}},
      {"6B29FC40-CA47-1067-B31D-00DD010662DA",
       {{"client_current_display_name", "\\\\.\\DISPLAY2"},
        {"display_scaling", "1"},
        {"frame_rate", "60"},
        {"last_used_resolution", "2732x2048"}}}};
  EXPECT_EQ(ini, expected);
  EXPECT_TRUE(std::regex_match(tvlx::text::utf16_to_utf8(server_uuid),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST_F(SettingsTest, ValuesSurviveARestart) {
  ASSERT_EQ(start(), 0);
  const std::u16string server_uuid = tvlx_server_core_config_manager_get_server_uuid();
  auto tablet = make_client(u"tablet-1");
  set_display_name(*tablet, u"\\\\.\\DISPLAY1");
  tvlx_server_core_client_set_frame_rate(*tablet, 60);
  tablet->display_scaling = 2;
  tvlx_server_core_config_manager_set_client_info(tablet);

  ASSERT_EQ(start(), 0);
  EXPECT_EQ(tvlx_server_core_config_manager_get_server_uuid(), server_uuid);
  auto again = make_client(u"tablet-1");
  ASSERT_TRUE(tvlx_server_core_config_manager_get_client_info(again));
  EXPECT_EQ(display_name(*again), u"\\\\.\\DISPLAY1");
  EXPECT_EQ(again->display_scaling, 2);
  EXPECT_EQ(again->frame_rate, 60);
  EXPECT_EQ(again->frame_interval, 16u);
  EXPECT_EQ(again->frame_interval_us, 16000u);
}

// The network key never reaches the file in the clear, and comes back.
TEST_F(SettingsTest, NetworkKeyIsStoredProtected) {
  ASSERT_EQ(start(), 0);
  tvlx_server_core_config_manager_set_key(1, 0x12345678);
  const std::string stored = read_with_configparser()["common"]["tavolina_key"];
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(std::to_string(0x12345678)), std::string::npos);
  EXPECT_FALSE(tvlx_server_core_config_parse_integer(stored).has_value());
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(tvlx_server_core_config_manager_get_key(1), 0x12345678u);
  EXPECT_EQ(tvlx_server_core_config_manager_get_key(2), 0u);

  // A value sealed for another user (or altered) reads as no key.
  write_file("[common]\ntavolina_key=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e\n");
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(tvlx_server_core_config_manager_get_key(1), 0u);
}

TEST_F(SettingsTest, PlainKeyIsReadAndProtectedAtTheNextSave) {
  write_file("[common]\ntavolina_key=4242\nclone_mode_checked=0\n");
  ASSERT_EQ(start(), 0);  // start-up saves
  EXPECT_EQ(file_text().find("4242"), std::string::npos);
  EXPECT_EQ(tvlx_server_core_config_manager_get_key(1), 4242u);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(tvlx_server_core_config_manager_get_key(1), 4242u);
}

// A file that does not parse is kept aside, a fresh one is started, and the
// reasons are logged.
// A second unreadable file never replaces the backup of the first.
TEST_F(SettingsTest, UnreadableFileIsKeptAsBak) {
  const std::string cases[] = {
      "[common]\nclone_mode_checked=0\nclone_mode_checked=1\n",  // duplicate key
      "[a]\nx=1\n[a]\ny=2\n",                                     // duplicate section
      "[common\nx=1\n",                                           // broken section line
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write_file(text);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(read_with_configparser(), (IniFile{{"common", {{"clone_mode_checked", "0"}}}}));
  }
  const char* backups[] = {".bak", ".bak.2", ".bak.3"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::ifstream bak(folders_.config_file() + backups[i], std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(bak)), {}), cases[i]);
  }
  log_release();
  const auto lines = tvlx::test::read_log_lines(folders_.logs());
  EXPECT_EQ(tvlx::test::count_log_lines(lines, ".ini contents ==>"), 3);
  EXPECT_EQ(tvlx::test::count_log_lines(lines, ". try reinit .ini"), 3);
}

TEST_F(SettingsTest, OversizedFileIsNotParsed) {
  write_file("[common]\nx=" + std::string(2u << 20, 'a') + "\n");
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(read_with_configparser(), (IniFile{{"common", {{"clone_mode_checked", "0"}}}}));
  EXPECT_TRUE(fs::exists(folders_.config_file() + ".bak"));
}

TEST_F(SettingsTest, StartFailsWhenTheFileCannotBeRecreated) {
  fs::create_directories(folders_.config_file());
  occupy_backup_names();
  EXPECT_EQ(start(), -1);
}

// Settings that were not loaded are never saved over the file they could not read.
TEST_F(SettingsTest, UnreadableFileThatCannotBeMovedAsideIsLeftAlone) {
  const std::string text = "[common\nserver_uuid=mine\n";
  write_file(text);
  occupy_backup_names();
  EXPECT_EQ(start(), -1);
  tvlx_server_core_config_manager_cleanup();
  EXPECT_FALSE(tvlx_server_core_config_save());
  EXPECT_EQ(file_text(), text);
}

TEST_F(SettingsTest, DuplicationMode) {
  const struct {
    const char* stored;  // null: no value in the file
    const char* mode;
  } cases[] = {{"dxgi", "dxgi"}, {"DXGI", "auto"}, {"other", "auto"}, {nullptr, "auto"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    write_file(c.stored ? std::string("[common]\nduplication_mode=") + c.stored + "\n" : "[common]\n");
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(tvlx_server_core_config_manager_get_duplication_mode(), c.mode);
    // Only a missing value is written; any other text stays as it was.
    EXPECT_EQ(read_with_configparser()["common"]["duplication_mode"], c.stored ? c.stored : "auto");
  }
}

// A program killed at any moment while saving leaves a whole file behind.
TEST_F(SettingsTest, KillDuringSavesNeverLeavesATruncatedFile) {
  ASSERT_EQ(start(), 0);
  for (int run = 0; run < 6; ++run) {
    tvlx::platform::ProcessOptions options;
    options.executable = TVLX_AGENT_HOST;
    options.args = {"settings-churn", "1000000"};
    options.extra_env = folders_.environment();
    options.timeout = std::chrono::milliseconds(150 + 60 * run);
    const auto result = tvlx::platform::run_process(options);
    ASSERT_TRUE(result.started);
    const IniFile ini = read_with_configparser();
    ASSERT_EQ(ini.count("common"), 1u) << file_text();
    EXPECT_EQ(ini.at("common").at("clone_mode_checked"), "0");
    if (ini.at("common").count("auto_start")) {
      const std::string value = ini.at("common").at("auto_start");
      EXPECT_TRUE(value == "0" || value == "1") << value;
    }
  }
}

TEST_F(SettingsTest, TabletValuesAreReadStrictly) {
  write_file(
      "[t-1]\nclient_current_display_name=D1\nframe_rate=0\ndisplay_scaling=1x\n"
      "right_click_detect_time=700\nlast_used_resolution=abc\n"
      "[t-2]\nframe_rate=-5\nlast_used_resolution=1920x1080\n"
      "[t-4]\nclient_current_display_name=D4\nframe_rate=1001\n");
  ASSERT_EQ(start(), 0);
  auto t1 = make_client(u"t-1");
  EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(t1));
  EXPECT_EQ(t1->frame_rate, TVLX_DEFAULT_FRAME_RATE);  // 0 has no interval: kept
  EXPECT_EQ(t1->frame_interval, 8u);
  EXPECT_EQ(t1->display_scaling, 0);  // not entirely a number: missing
  EXPECT_EQ(t1->right_click_detect_time, 700u);
  int width = -1, height = -1;
  EXPECT_TRUE(tvlx_server_core_config_manager_get_last_used_resolution(t1, &width, &height));
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);

  auto t2 = make_client(u"t-2");
  EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(t2));  // no display name: new tablet
  EXPECT_EQ(t2->frame_rate, TVLX_DEFAULT_FRAME_RATE);
  EXPECT_TRUE(tvlx_server_core_config_manager_get_last_used_resolution(t2, &width, &height));
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_FALSE(tvlx_server_core_config_manager_get_last_used_resolution(make_client(u"t-3"), &width, &height));

  auto t4 = make_client(u"t-4");
  EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(t4));
  EXPECT_EQ(t4->frame_rate, TVLX_DEFAULT_FRAME_RATE);  // 1001 has no interval: kept
  EXPECT_EQ(t4->frame_interval, 8u);
}

TEST_F(SettingsTest, InitClientInfoForgetsTheTablet) {
  ASSERT_EQ(start(), 0);
  auto tablet = make_client(u"t-9");
  set_display_name(*tablet, u"D9");
  tvlx_server_core_config_manager_set_client_info(tablet);
  tvlx_server_core_config_manager_init_client_info(tablet);
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(make_client(u"t-9")));
  // Clearing again finds nothing to clear.
  tvlx_server_core_config_manager_init_client_info(make_client(u"t-unknown"));
  log_release();
  EXPECT_EQ(tvlx::test::count_log_lines(tvlx::test::read_log_lines(folders_.logs()),
                                        "failed to init client config, ec : No such node"),
            1);
}

// A uuid that could add a section, a key or a path level to the file names
// no section: its settings live in memory for the run only.
TEST_F(SettingsTest, HostileTabletUuidInjectsNothing) {
  ASSERT_EQ(start(), 0);
  const std::u16string hostile[] = {
      u"a.b",          u"[common]",    u"x]\n[common]\nserver_uuid=evil",
      u"key=value",    u"with space",  u"\u00fcml",
      u"",             std::u16string(128, u'a'),
      u"common",       u"COMMON",      u"Common",
  };
  for (const auto& uuid : hostile) {
    auto tablet = make_client(uuid);
    set_display_name(*tablet, u"D\n[x]\ny=1");
    tvlx_server_core_client_set_frame_rate(*tablet, 30);
    tvlx_server_core_config_manager_set_client_info(tablet);
    tvlx_server_core_config_manager_set_last_used_resolution(tablet, 800, 600);
  }
  EXPECT_EQ(read_with_configparser(), (IniFile{{"common", {{"clone_mode_checked", "0"}}}}));

  auto in_memory = make_client(u"a.b");
  EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(in_memory));
  EXPECT_EQ(in_memory->frame_rate, 30);
  EXPECT_EQ(display_name(*in_memory), u"D[x]y=1");  // control characters dropped

  // The longest valid uuid still names a section; a name's line breaks are dropped.
  auto valid = make_client(std::u16string(127, u'b'));
  set_display_name(*valid, u"D\n[x]\ny=1");
  tvlx_server_core_config_manager_set_client_info(valid);
  const IniFile ini = read_with_configparser();
  ASSERT_EQ(ini.size(), 2u);
  EXPECT_EQ(ini.at(std::string(127, 'b')).at("client_current_display_name"), "D[x]y=1");

  // Forgetting a tablet named like the global section leaves the global settings.
  const std::u16string server_uuid = tvlx_server_core_config_manager_get_server_uuid();
  tvlx_server_core_config_manager_init_client_info(make_client(u"Common"));
  EXPECT_EQ(read_with_configparser().at("common").at("server_uuid"), tvlx::text::utf16_to_utf8(server_uuid));
}

// Tablets are remembered up to a bound, in the file for uuids that name a
// section and in memory for the others: a tablet that keeps connecting is
// kept, the least recently connected one goes.
TEST_F(SettingsTest, TabletsAreRememberedUpToABoundMostRecentlyConnectedKept) {
  ASSERT_EQ(start(), 0);
  constexpr int kTablets = 200;
  for (const std::u16string prefix : {u"tablet-", u"in.memory."}) {
    const auto uuid = [&](int i) {
      const std::string digits = std::to_string(i);
      return prefix + std::u16string(digits.begin(), digits.end());
    };
    for (int i = 0; i < kTablets; ++i) {
      auto tablet = make_client(uuid(i));
      set_display_name(*tablet, u"D");
      tvlx_server_core_config_manager_set_client_info(tablet);
      // Tablet 0 connects again between every two new ones.
      EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(uuid(0)))) << i;
    }
    EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(uuid(kTablets - 1))));
    EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(make_client(uuid(1))));
  }
  const IniFile ini = read_with_configparser();
  EXPECT_TRUE(ini.count("common"));
  EXPECT_TRUE(ini.count("tablet-0"));
  EXPECT_FALSE(ini.count("tablet-1"));
  EXPECT_LT(ini.size(), static_cast<size_t>(kTablets) / 2);
  // A restart reads the same tablets back.
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(u"tablet-0")));
  EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(make_client(u"tablet-1")));
}

namespace {

void rename_client(__TVLX_CLIENT_CONTEXT& client, const std::u16string& uuid) {
  std::fill(std::begin(client.client_info.client_uuid), std::end(client.client_info.client_uuid), u'\0');
  std::copy(uuid.begin(), uuid.end(), client.client_info.client_uuid);
}

}  // namespace

// One connection naming uuid after uuid pushed every other tablet's settings
// out: it makes one section (in the file or in memory), and only a new
// connection may make another.
TEST_F(SettingsTest, AConnectionMakesOneTabletSection) {
  ASSERT_EQ(start(), 0);
  for (const std::u16string prefix : {u"conn-", u"in.memory."}) {
    const auto named = [&](const char* rest) { return prefix + std::u16string(rest, rest + std::strlen(rest)); };
    auto peer = make_client(named("first"));
    tvlx_server_core_config_manager_connection_started(peer);
    set_display_name(*peer, u"D");
    tvlx_server_core_config_manager_set_client_info(peer);
    for (const char* fresh : {"second", "third"}) {
      rename_client(*peer, named(fresh));
      tvlx_server_core_config_manager_set_client_info(peer);
      tvlx_server_core_config_manager_set_last_used_resolution(peer, 800, 600);
    }
    EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(named("first"))));
    EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(make_client(named("second"))));
    int w = 0, h = 0;
    EXPECT_FALSE(tvlx_server_core_config_manager_get_last_used_resolution(make_client(named("third")), &w, &h));
    // A section that exists is still written; a new connection makes one more.
    rename_client(*peer, named("first"));
    tvlx_server_core_config_manager_set_last_used_resolution(peer, 1024, 768);
    EXPECT_TRUE(tvlx_server_core_config_manager_get_last_used_resolution(make_client(named("first")), &w, &h));
    EXPECT_EQ(w, 1024);
    tvlx_server_core_config_manager_connection_started(peer);
    rename_client(*peer, named("third"));
    tvlx_server_core_config_manager_set_client_info(peer);
    EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(named("third"))));
  }
  const IniFile ini = read_with_configparser();
  EXPECT_TRUE(ini.count("conn-first"));
  EXPECT_FALSE(ini.count("conn-second"));
  EXPECT_TRUE(ini.count("conn-third"));
}

// A paired tablet's settings go only after those of every tablet that never
// completed a key exchange, however long ago it connected; it names itself
// after its exchange or before.
TEST_F(SettingsTest, KeyExchangedTabletsAreDroppedLast) {
  ASSERT_EQ(start(), 0);
  for (const std::u16string prefix : {u"tablet-", u"in.memory."}) {
    const auto uuid = [&](const std::string& rest) { return prefix + std::u16string(rest.begin(), rest.end()); };
    auto late = make_client(uuid("late"));  // an unpaired tablet, before the paired ones
    tvlx_server_core_config_manager_set_client_info(late);
    for (const bool exchange_first : {true, false}) {
      auto paired = make_client(uuid(exchange_first ? "paired-a" : "paired-b"));
      tvlx_server_core_config_manager_connection_started(paired);
      if (exchange_first) tvlx_server_core_config_manager_key_exchanged(paired);
      EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(paired));
      set_display_name(*paired, u"P");
      tvlx_server_core_config_manager_set_client_info(paired);
      if (!exchange_first) tvlx_server_core_config_manager_key_exchanged(paired);
    }
    // A paired connection's later uuids are not its tablet's.
    auto other = make_client(uuid("paired-c"));
    tvlx_server_core_config_manager_connection_started(other);
    tvlx_server_core_config_manager_key_exchanged(other);
    set_display_name(*other, u"P");
    tvlx_server_core_config_manager_set_client_info(other);
    rename_client(*other, uuid("late"));
    tvlx_server_core_config_manager_set_client_info(other);
    for (int i = 0; i < 200; ++i) {
      auto tablet = make_client(uuid(std::to_string(i)));
      set_display_name(*tablet, u"D");
      tvlx_server_core_config_manager_set_client_info(tablet);
    }
    EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(uuid("paired-a"))));
    EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(uuid("paired-b"))));
    EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(uuid("paired-c"))));
    EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(make_client(uuid("late"))));
    EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(uuid("199"))));
    EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(make_client(uuid("0"))));
  }
  const IniFile ini = read_with_configparser();
  EXPECT_EQ(ini.at("tablet-paired-a").at("key_exchanged"), "1");
  EXPECT_EQ(ini.at("tablet-paired-b").at("key_exchanged"), "1");
  EXPECT_EQ(ini.at("tablet-paired-c").at("key_exchanged"), "1");
  EXPECT_LE(ini.size(), 65u);
  // The mark is read back: after a restart the paired tablets still go last.
  ASSERT_EQ(start(), 0);
  for (int i = 200; i < 400; ++i) {
    auto tablet = make_client(u"tablet-" + tvlx::text::utf8_to_utf16_lossy(std::to_string(i)));
    tvlx_server_core_config_manager_set_client_info(tablet);
  }
  EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(u"tablet-paired-a")));
  EXPECT_TRUE(tvlx_server_core_config_manager_get_client_info(make_client(u"tablet-paired-b")));
  EXPECT_FALSE(tvlx_server_core_config_manager_get_client_info(make_client(u"tablet-199")));
}
