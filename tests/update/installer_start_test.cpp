// Starting a verified installer: its exact path as the program, no shell,
// no arguments; a relative path or a file that is not a program is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/services/installer_start.h"

namespace {

namespace fs = std::filesystem;

TEST(InstallerStart, RunsTheFileItselfAndRefusesWhatIsNotAProgram) {
  const fs::path root = fs::temp_directory_path() / ("tvlx_installer_start_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // The name carries a shell's characters: started as a program, they stay a name.
  const fs::path installer = root / "setup; touch injected";
  const fs::path marker = root / "ran";
  std::ofstream(installer) << "#!/bin/sh\necho \"$#\" > '" << marker.string() << "'\n";
  ::chmod(installer.c_str(), 0700);

  ASSERT_TRUE(tvlx::agent::StartInstaller(installer.string()));
  // Its own confirmation: the file it writes (bounded).
  for (int i = 0; i < 500 && !(fs::exists(marker) && fs::file_size(marker) > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(marker));
  std::string args;
  std::ifstream(marker) >> args;
  EXPECT_EQ(args, "0");
  EXPECT_FALSE(fs::exists(root / "injected"));

  const fs::path plain = root / "notes.txt";
  std::ofstream(plain) << "text";
  EXPECT_FALSE(tvlx::agent::StartInstaller(plain.string()));
  EXPECT_FALSE(tvlx::agent::StartInstaller("setup.bin"));
  EXPECT_FALSE(tvlx::agent::StartInstaller(""));
  fs::remove_all(root);
}

// Whether the process has been reaped: a zombie keeps its /proc entry.
bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

TEST(InstallerStart, AnInstallerThatEndsIsReapedWhileTheAgentRuns) {
  const fs::path root = fs::temp_directory_path() / ("tvlx_installer_reap_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path installer = root / "setup";
  const fs::path marker = root / "pid";
  std::ofstream(installer) << "#!/bin/sh\necho $$ > '" << marker.string() << ".tmp'; mv '" << marker.string()
                           << ".tmp' '" << marker.string() << "'\n";
  ::chmod(installer.c_str(), 0700);
  ASSERT_TRUE(tvlx::agent::StartInstaller(installer.string()));
  pid_t pid = 0;
  for (int i = 0; i < 3000 && pid == 0; ++i) {
    std::ifstream(marker) >> pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 3000 && !gone; ++i) {
    gone = reaped(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "installer " << pid << " left a zombie";
  fs::remove_all(root);
}

}  // namespace
