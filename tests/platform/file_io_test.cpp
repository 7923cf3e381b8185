/*
 * Checks whole-file writing, bounded reading, file status and truncation on real files, each test
 * in a temporary folder it makes and removes.
 */
#include "platform/files/file_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tvlx::platform;

namespace {
fs::path make_root(const char* name) {
  const fs::path root = fs::temp_directory_path() / ("tvlx-fileio-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}
}  // namespace

TEST(FileIo, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  const fs::path root = make_root("atomic");
  const std::string path = (root / "a.ini").string();
  ASSERT_TRUE(write_file_atomically(path, "first"));
  ASSERT_TRUE(write_file_atomically(path, "second, longer"));
  EXPECT_EQ(read_file(path, 100), "second, longer");
  // The name of the temporary file is the target's with .tmp added, so a leftover would show here.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  std::string error;
  // A missing parent folder is not created; the write fails and fills the error text.
  EXPECT_FALSE(write_file_atomically((root / "missing" / "a.ini").string(), "x", &error));
  EXPECT_FALSE(error.empty());
  fs::remove_all(root);
}

TEST(FileIo, ReadIsBoundedAndStatusTellsMissingFromPresent) {
  const fs::path root = make_root("read");
  const std::string path = (root / "f").string();
  EXPECT_EQ(file_status(path), FileStatus::NotFound);
  std::ofstream(path) << std::string(100, 'x');
  EXPECT_EQ(file_status(path), FileStatus::Found);
  EXPECT_EQ(read_file(path, 100)->size(), 100u);
  std::string error;
  // The limit is inclusive: 100 bytes pass with a limit of 100, while a limit of 99 refuses the
  // file and does not return a shortened text.
  EXPECT_FALSE(read_file(path, 99, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(read_file(root.string(), 100));  // a folder is not a file
  ASSERT_TRUE(truncate_file(path));
  // An empty file reads as an empty string, which differs from the empty optional of a failed
  // read.
  EXPECT_EQ(read_file(path, 100), "");
  fs::remove_all(root);
}
