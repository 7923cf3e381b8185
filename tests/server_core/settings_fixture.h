// A private program folder per test, the settings started in it, and the
// file read back by Python's configparser.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "server_core/connection/client_list.h"
#include "server_core/connection/connection_manager.h"
#include "tests/support/test_env.h"

using IniFile = std::map<std::string, std::map<std::string, std::string>>;

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest();
  ~SettingsTest() override;

  // Starts the settings as start-up does (reads the file again).
  int start() const;
  std::string file_text() const;
  void write_file(const std::string& text) const;
  // The file as configparser (strict) reads it; fails the test when it does not parse.
  IniFile read_with_configparser() const;
  // Puts a file at every name an unreadable settings file could be moved to.
  void occupy_backup_names() const;

  tvlx::test::TestFolders folders_;
};

ClientContextPtr make_client(const std::u16string& uuid);
