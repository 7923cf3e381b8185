/*
 * Ties each test to its own folders: tests write or start from the settings file there, then
 * compare what the core saved with what a separate Python process parses from it. That process
 * hands its result back as JSON, which becomes a map of sections to keys.
 */
#include "tests/server_core/settings_fixture.h"

#include <boost/property_tree/json_parser.hpp>
#include <fstream>
#include <sstream>

#include "common/log/logger.h"
#include "platform/process/process.h"
#include "server_core/settings/config_client.h"
#include "server_core/settings/config_manager.h"

SettingsTest::SettingsTest() : folders_(tvlx::test::current_test_name()) {
  log_set_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
}

// Runs before folders_ is destroyed, so the log is released while its folders object still exists.
SettingsTest::~SettingsTest() { log_release(); }

int SettingsTest::start() const { return tvlx_server_core_config_manager_init(); }

std::string SettingsTest::file_text() const {
  std::ifstream in(folders_.config_file(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void SettingsTest::write_file(const std::string& text) const {
  std::ofstream(folders_.config_file(), std::ios::binary) << text;
}

void SettingsTest::occupy_backup_names() const {
  std::ofstream(folders_.config_file() + ".bak") << "first";
  // Fills .bak, then .bak.2 to .bak.10.
  for (int n = 2; n <= 10; ++n) std::ofstream(folders_.config_file() + ".bak." + std::to_string(n)) << n;
}

IniFile SettingsTest::read_with_configparser() const {
  tvlx::platform::ProcessOptions options;
  options.executable = TVLX_PYTHON;
  options.args = {TVLX_INI_ORACLE, folders_.config_file()};
  const auto result = tvlx::platform::run_process(options);
  EXPECT_EQ(result.exit_code, 0) << result.err << "\n" << file_text();
  IniFile ini;
  // EXPECT_EQ does not stop the function, so a failed parse returns an empty map here.
  if (result.exit_code != 0) return ini;
  boost::property_tree::ptree json;
  std::istringstream in(result.out);
  boost::property_tree::read_json(in, json);
  for (const auto& [section, keys] : json) {
    // Keeps a section that has no keys.
    auto& out = ini[section];
    for (const auto& [key, value] : keys) out[key] = value.data();
  }
  return ini;
}

ClientContextPtr make_client(const std::u16string& uuid) {
  auto client = std::make_shared<__TVLX_CLIENT_CONTEXT>();
  // Cuts at 128 units and adds no terminator.
  std::copy(uuid.begin(), uuid.begin() + std::min<size_t>(uuid.size(), 128), client->client_info.client_uuid);
  return client;
}
