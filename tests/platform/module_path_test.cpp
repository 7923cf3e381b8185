/*
 * Checks how the paths of the program and its loaded modules are found, and how a path splits into
 * name and folder.
 */
#include "platform/files/module_path.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tvlx::platform;

TEST(ModulePath, ProgramAndOwnModuleAreThisExecutable) {
  const std::string program = program_path();
  ASSERT_FALSE(program.empty());
  // This is the file name of the test executable, so renaming that target means changing it here
  // too.
  EXPECT_EQ(file_name_of(program), "tvlx_platform_tests");
  EXPECT_TRUE(std::filesystem::exists(program));
  EXPECT_EQ(module_path(this_module()), program);
  EXPECT_EQ(module_path(nullptr), program);
}

TEST(ModulePath, ModuleOfALibraryFunction) {
  // A module handle can be an address inside the module, here that of a function in the C library.
  const std::string libc = module_path(reinterpret_cast<ModuleHandle>(&::gnu_get_libc_version));
  EXPECT_NE(file_name_of(libc).find("libc"), std::string::npos) << libc;
}

TEST(ModulePath, NameAndFolderSplit) {
  EXPECT_EQ(file_name_of("/a/b/Tavolinex"), "Tavolinex");
  EXPECT_EQ(folder_of("/a/b/Tavolinex"), "/a/b");
  // A file directly under the root keeps the slash as its folder, while a bare name has an empty
  // one.
  EXPECT_EQ(folder_of("/x"), "/");
  EXPECT_EQ(file_name_of("plain"), "plain");
  EXPECT_EQ(folder_of("plain"), "");
}

TEST(ModulePath, ProgramFolderCanBeMovedForTests) {
  // An inherited value would replace the real program folder in the first check.
  unsetenv("TVLX_PROGRAM_FOLDER");
  EXPECT_EQ(program_folder(), folder_of(program_path()));
  setenv("TVLX_PROGRAM_FOLDER", "/elsewhere", 1);
  EXPECT_EQ(program_folder(), "/elsewhere");
  unsetenv("TVLX_PROGRAM_FOLDER");
}
