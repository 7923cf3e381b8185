/*
 * Checks where known folders are looked up: an override set in the program wins over the
 * TVLX_FOLDER variable, which wins over the XDG one.
 */
#include "platform/files/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

using namespace tvlx::platform;

TEST(KnownFolders, EnvironmentThenOverride) {
  unsetenv("TVLX_FOLDER_LOCALAPPDATA");  // the test run may set it for every test
  setenv("XDG_DATA_HOME", "/tmp/tvlx-xdg-data", 1);
  EXPECT_EQ(known_folder_path(KnownFolder::LocalAppData), "/tmp/tvlx-xdg-data");

  // XDG_DATA_HOME is still set, so this shows which of the two variables wins.
  setenv("TVLX_FOLDER_LOCALAPPDATA", "/tmp/tvlx-env", 1);
  EXPECT_EQ(known_folder_path(KnownFolder::LocalAppData), "/tmp/tvlx-env");

  set_known_folder_override(KnownFolder::LocalAppData, "/tmp/tvlx-override");
  EXPECT_EQ(known_folder_path(KnownFolder::LocalAppData), "/tmp/tvlx-override");

  // Overrides and environment belong to the whole process; nullopt removes the override so that
  // later tests do not see it.
  set_known_folder_override(KnownFolder::LocalAppData, std::nullopt);
  unsetenv("TVLX_FOLDER_LOCALAPPDATA");
  unsetenv("XDG_DATA_HOME");
}

TEST(KnownFolders, UnresolvableWithoutHome) {
  const char* home = getenv("HOME");
  // The text is copied because the pointer from getenv need not stay valid once the variable is
  // unset.
  const std::string saved = home ? home : "";
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(known_folder_path(KnownFolder::RoamingAppData).has_value());
  // ProgramData does not depend on the user's home, so it resolves even here.
  EXPECT_TRUE(known_folder_path(KnownFolder::ProgramData).has_value());
  if (home) setenv("HOME", saved.c_str(), 1);
}

TEST(KnownFolders, CreateDirectoriesMakesTheTree) {
  const auto root = std::filesystem::temp_directory_path() / "tvlx-create-dirs";
  std::filesystem::remove_all(root);
  const auto deep = (root / "a" / "b").string();
  EXPECT_TRUE(create_directories(deep));
  EXPECT_TRUE(create_directories(deep));  // existing is fine
  std::filesystem::remove_all(root);
}
