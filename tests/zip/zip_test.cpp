// Result codes of the zip writer and what a failed call leaves behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/zip/zip.h"
#include "zip_test_support.h"

using zip_test::end_record_entries;
using zip_test::read_file;
using zip_test::TempDir;

namespace {

// The 22-byte end record of an archive with no entries: the signature, then counts, sizes, offset
// and comment length, all zero. The zeros are built by count because a plain literal would end at
// the first one.
const std::string kEmptyArchive("PK\x05\x06" + std::string(18, '\0'));

TEST(ZipArchive, ClosingWithoutEntriesWritesOnlyTheEndRecord) {
  TempDir dir;
  const std::string path = dir.write("empty.zip", std::string(5000, 'x'));  // truncated
  HZIP zip = CreateZipArchive(path.c_str(), nullptr);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(CloseZipArchive(zip), ZIP_OK);
  EXPECT_EQ(read_file(path), kEmptyArchive);
}

TEST(ZipArchive, CreateRefusesWhatItCannotHonour) {
  TempDir dir;
  // Null, an empty path, a missing parent folder and a path that is itself a folder each give a
  // null handle.
  EXPECT_EQ(CreateZipArchive(nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateZipArchive("", nullptr), nullptr);
  EXPECT_EQ(CreateZipArchive(dir.file("no/such/folder.zip").c_str(), nullptr), nullptr);
  EXPECT_EQ(CreateZipArchive(dir.path().c_str(), nullptr), nullptr);
  // Entries are never encrypted: a password must not yield a plain archive.
  EXPECT_EQ(CreateZipArchive(dir.file("secret.zip").c_str(), "hunter2"), nullptr);
  // Checks that the refusal comes before the file is created, so no empty archive is left under
  // that name.
  EXPECT_FALSE(std::filesystem::exists(dir.file("secret.zip")));
  // An empty password asks for nothing.
  HZIP zip = CreateZipArchive(dir.file("open.zip").c_str(), "");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(CloseZipArchive(zip), ZIP_OK);
}

// For a name others may guess: a file or a link already there is left as
// it is (the link's target too), and the new archive is this user's only.
TEST(ZipArchive, CreateNewWritesOnlyAFileOfItsOwn) {
  TempDir dir;
  const std::string existing = dir.write("existing.zip", "kept");
  const std::string target = dir.write("target", "kept");
  const std::string link = dir.file("link.zip");
  std::filesystem::create_symlink(target, link);
  const std::string dangling = dir.file("dangling.zip");
  std::filesystem::create_symlink(dir.file("made-through-the-link"), dangling);
  // The last item is the empty path. The dangling link matters because an ordinary open for
  // writing would follow it and create its target.
  for (const std::string& path : {existing, link, dangling, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CreateNewZipArchive(path.c_str()), nullptr);
  }
  EXPECT_EQ(CreateNewZipArchive(nullptr), nullptr);
  EXPECT_EQ(read_file(existing), "kept");
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir.file("made-through-the-link")));

  const std::string fresh = dir.file("fresh.zip");
  HZIP zip = CreateNewZipArchive(fresh.c_str());
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(CloseZipArchive(zip), ZIP_OK);
  EXPECT_EQ(read_file(fresh), kEmptyArchive);
  struct stat info {};
  // lstat looks at the name itself, so a link there would show its own mode. The mask keeps all
  // permission bits, so any access for group or others fails the comparison.
  ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ZipArchive, BadHandlesAndArgumentsWriteNothing) {
  TempDir dir;
  const std::string source = dir.write("source.txt", "data");
  const std::string path = dir.file("args.zip");
  HZIP zip = CreateZipArchive(path.c_str(), nullptr);
  ASSERT_NE(zip, nullptr);

  EXPECT_EQ(AddZipEntry(nullptr, "a.txt", source.c_str()), ZIP_ERR_ARGS);
  EXPECT_EQ(AddZipFolder(nullptr, "a"), ZIP_ERR_ARGS);
  EXPECT_EQ(CloseZipArchive(nullptr), ZIP_ERR_ARGS);

  // This record lives on the stack and shares the open archive's writer; only its first field
  // differs. A close that skipped the kind check would act on a writer still in use, and the calls
  // on zip below depend on that writer.
  ZipHandleRecord other{1, zip->writer};  // some other kind of handle
  EXPECT_EQ(AddZipEntry(&other, "a.txt", source.c_str()), ZIP_ERR_MODE);
  EXPECT_EQ(AddZipFolder(&other, "a"), ZIP_ERR_MODE);
  EXPECT_EQ(CloseZipArchive(&other), ZIP_ERR_MODE);  // and leaves it alone

  EXPECT_EQ(AddZipEntry(zip, nullptr, source.c_str()), ZIP_ERR_ARGS);
  EXPECT_EQ(AddZipEntry(zip, "", source.c_str()), ZIP_ERR_ARGS);
  EXPECT_EQ(AddZipEntry(zip, "a.txt", nullptr), ZIP_ERR_ARGS);
  EXPECT_EQ(AddZipEntry(zip, "a.txt", ""), ZIP_ERR_ARGS);
  EXPECT_EQ(AddZipFolder(zip, nullptr), ZIP_ERR_ARGS);
  EXPECT_EQ(AddZipFolder(zip, ""), ZIP_ERR_ARGS);

  EXPECT_EQ(CloseZipArchive(zip), ZIP_OK);
  // The file equals an empty archive byte for byte, so none of the refused calls left a header or
  // counted an entry.
  EXPECT_EQ(read_file(path), kEmptyArchive);
}

TEST(ZipArchive, UnusableSourceFailsOnlyItsEntry) {
  TempDir dir;
  const std::string good = dir.write("good.txt", "kept");
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Too big for 32-bit sizes; sparse, so it costs nothing.
  const std::string huge = dir.write("huge.bin", "");
  // The size is 4 GiB plus one byte, one more than 2^32, while the largest value a 32-bit size
  // field holds is 2^32 - 1.
  std::filesystem::resize_file(huge, 0x100000001ull);

  const std::string path = dir.file("sources.zip");
  HZIP zip = CreateZipArchive(path.c_str(), nullptr);
  ASSERT_NE(zip, nullptr);
  struct Case {
    const char* what;
    std::string source;
  };
  // These sources fail at different stages. The pipe has no writer, so a plain blocking open would
  // hang. /proc/self/mem can be opened, but reading at its start fails, so that error appears only
  // once data is being read.
  const Case cases[] = {
      {"missing file", dir.file("missing.txt")},
      {"folder", dir.path().string()},
      {"pipe (must not block)", fifo},
      {"4 GiB and more", huge},
      {"read error", "/proc/self/mem"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddZipEntry(zip, "entry.txt", c.source.c_str()), ZIP_ERR_NOFILE) << c.what;
  }
  // A bad source, unlike a failed write, does not spoil the archive: the next entry works, the
  // close reports success, and the end record counts just this one entry.
  EXPECT_EQ(AddZipEntry(zip, "good.txt", good.c_str()), ZIP_OK);
  EXPECT_EQ(CloseZipArchive(zip), ZIP_OK);
  EXPECT_EQ(end_record_entries(read_file(path)), 1);
}

TEST(ZipArchive, EntryCountStopsAtWhatTheEndRecordCanHold) {
  TempDir dir;
  const std::string path = dir.file("many.zip");
  HZIP zip = CreateZipArchive(path.c_str(), nullptr);
  ASSERT_NE(zip, nullptr);
  uint32_t failures = 0;
  for (int i = 0; i < 0xFFFF; ++i) {
    // Each comparison adds 0 or 1, so failures gives one message at the end instead of up to
    // 65535. The fixed time makes the entries independent of the clock.
    failures += AddZipFolder(zip, std::to_string(i).c_str(), 1600000000) != ZIP_OK;
  }
  EXPECT_EQ(failures, 0u);
  // The count field has 16 bits, so 65535 entries fit and the next one must be refused, not wrap
  // the count to 0.
  EXPECT_EQ(AddZipFolder(zip, "one too many", 1600000000), ZIP_ERR_WRITE);
  // The caller asked for an entry the archive does not hold.
  EXPECT_EQ(CloseZipArchive(zip), ZIP_ERR_WRITE);
  // Although the close reports an error, it still writes an end record with all 65535 accepted
  // entries.
  EXPECT_EQ(end_record_entries(read_file(path)), 0xFFFF);
}

}  // namespace
