// A failed write or seek never leaves an archive reported as good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/zip/zip.h"
#include "zip_test_support.h"

using zip_test::TempDir;

namespace {

using Steps = std::vector<uint32_t>;

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so 200 KiB of
// them stay well above the 64 KiB limit even when deflated.
std::string noise(size_t size) {
  std::mt19937 rng(1107);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Runs `body` in a child process (whose limits cannot hurt the test runner)
// and returns the result codes it recorded.
Steps run_in_child(const std::function<void(Steps&)>& body) {
  // The codes travel through this pipe, because after the fork the child's vector is a separate
  // copy the parent cannot see.
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Steps steps;
    body(steps);
    const auto bytes = steps.size() * sizeof(uint32_t);
    const bool sent = write(fds[1], steps.data(), bytes) == static_cast<ssize_t>(bytes);
    // _exit ends the child without unwinding the stack or running exit handlers. A normal return
    // would destroy the caller's TempDir here and delete the folder the parent still uses.
    _exit(sent ? 0 : 1);
  }
  // The parent must drop its own write end. While it stayed open, the read loop below would wait
  // forever instead of seeing end of file.
  close(fds[1]);
  Steps steps;
  uint32_t code;
  while (read(fds[0], &code, sizeof(code)) == sizeof(code)) steps.push_back(code);
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, and a child that crashed or could not send its codes
  // fails the test.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return steps;
}

void limit_file_size(uint64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
  // The hard limit is lowered with the soft one, for the whole process, which is why callers do
  // this inside the child.
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ZipWriteFailure, EntryDataCutShortByAFullDisk) {
  TempDir dir;
  const std::string small = dir.write("small.txt", std::string(1000, 'a'));
  const std::string big = dir.write("big", noise(200 * 1024));
  const std::string archive = dir.file("out.zip");

  // Both ways data reach the archive: copied and deflated.
  for (const char* big_name : {"big.gz", "big.bin"}) {
    SCOPED_TRACE(big_name);
    // The 1000-byte entry fits under the limit and must succeed. The big entry must then hit it,
    // whether the name leads to storing (".gz") or deflating (".bin"). Once a write has failed,
    // each later call has to report an error too, the close included.
    const Steps steps = run_in_child([&](Steps& steps) {
      limit_file_size(64 * 1024);
      HZIP zip = CreateZipArchive(archive.c_str(), nullptr);
      if (zip == nullptr) return;
      steps.push_back(AddZipEntry(zip, "first.txt", small.c_str()));
      steps.push_back(AddZipEntry(zip, big_name, big.c_str()));
      steps.push_back(AddZipEntry(zip, "after.txt", small.c_str()));
      steps.push_back(AddZipFolder(zip, "folder"));
      steps.push_back(CloseZipArchive(zip));
    });
    // A child that could not create the archive returns no codes, so this must stop the test
    // before the list is indexed.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0], ZIP_OK);
    EXPECT_EQ(steps[1], ZIP_ERR_WRITE);
    for (size_t i = 2; i < steps.size(); ++i) EXPECT_NE(steps[i], ZIP_OK) << "step " << i;
  }
}

TEST(ZipWriteFailure, CentralDirectoryThatDoesNotFit) {
  TempDir dir;
  const std::string source = dir.write("source.txt", "some text");
  const std::string archive = dir.file("out.zip");
  const Steps steps = run_in_child([&](Steps& steps) {
    HZIP zip = CreateZipArchive(archive.c_str(), nullptr);
    if (zip == nullptr) return;
    steps.push_back(AddZipEntry(zip, "a.txt", source.c_str()));
    steps.push_back(AddZipFolder(zip, "folder"));
    // Room for part of the first central record only.
    limit_file_size(static_cast<uint64_t>(size_of(archive)) + 10);
    steps.push_back(CloseZipArchive(zip));
  });
  // The limit is set after both entries are written, so only the close can run into it.
  EXPECT_EQ(steps, (Steps{ZIP_OK, ZIP_OK, ZIP_ERR_WRITE}));
}

TEST(ZipWriteFailure, DeviceWithNoSpaceAtAll) {
  // Opening /dev/full succeeds and writes to it fail with ENOSPC, so the handle is valid and the
  // error first shows in the calls that write.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string source = dir.write("source.txt", "some text");
  HZIP zip = CreateZipArchive("/dev/full", nullptr);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(AddZipEntry(zip, "a.txt", source.c_str()), ZIP_ERR_WRITE);
  EXPECT_EQ(AddZipEntry(zip, "a.gz", source.c_str()), ZIP_ERR_WRITE);
  EXPECT_EQ(AddZipFolder(zip, "folder"), ZIP_ERR_WRITE);
  EXPECT_EQ(CloseZipArchive(zip), ZIP_ERR_WRITE);
}

TEST(ZipWriteFailure, ArchiveThatCannotBePositioned) {
  TempDir dir;
  const std::string source = dir.write("source.txt", "some text");
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader, so that opening the pipe for writing does not wait.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  HZIP zip = CreateZipArchive(fifo.c_str(), nullptr);
  ASSERT_NE(zip, nullptr);
  // A pipe cannot seek, so the entry fails with the seek code rather than the write code.
  EXPECT_EQ(AddZipEntry(zip, "a.txt", source.c_str()), ZIP_ERR_SEEK);
  EXPECT_NE(CloseZipArchive(zip), ZIP_OK);
  // The reader stays open until the archive is closed; writing to a pipe with no reader would
  // raise SIGPIPE and kill the test program.
  close(reader);
}

}  // namespace
