/*
 * Checks reading the version record out of an executable: the test program carries one, and files
 * without one give an error code that tells why.
 */
#include "platform/system/version_resource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files/module_path.h"

using namespace tvlx::platform;

TEST(VersionRecord, StampedExecutableCarriesTheProjectVersion) {
  const auto r = read_version_record(program_path());
  ASSERT_TRUE(r.info.has_value()) << r.error;
  EXPECT_EQ(r.info->signature, kVersionSignature);
  // Only a non-zero value is asked for, so a new project version does not break the test.
  EXPECT_NE(r.info->product_version_ms, 0u);
}

TEST(VersionRecord, FilesWithoutARecord) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto text = (dir / "tvlx-not-elf.txt").string();
  std::ofstream(text) << "hello";
  const auto truncated = (dir / "tvlx-truncated-elf").string();
  {
    // 100 bytes hold the 64-byte header of a 64-bit ELF file but not the section table it points
    // to.
    std::ifstream in("/bin/true", std::ios::binary);
    std::string head(100, '\0');
    in.read(head.data(), 100);
    std::ofstream(truncated, std::ios::binary) << head;
  }
  struct Case {
    std::string path;
    uint32_t error;
  };
  // The last case is a complete executable without a record, which must be told apart from a file
  // that is no usable ELF.
  const Case cases[] = {
      {"/nonexistent/file", kErrorFileNotFound},
      {text, kErrorBadExeFormat},
      {truncated, kErrorBadExeFormat},
      {"/bin/true", kErrorResourceTypeNotFound},
  };
  for (const auto& c : cases) {
    const auto r = read_version_record(c.path);
    EXPECT_FALSE(r.info.has_value()) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
  }
}
