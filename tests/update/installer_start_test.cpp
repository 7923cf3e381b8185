// Starting a verified installer: its exact path as the program, no shell,
// no arguments; a relative path or a file that is not a program is refused.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The installer is not the agent's child: it leaves no zombie of the
// agent's when it ends, and no thread of the agent waits for it.
TEST(InstallerStart, TheInstallerIsNotAChildOfTheAgent) {
  const fs::path root = fs::temp_directory_path() / ("tvlx_installer_parent_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path installer = root / "setup";
  const fs::path marker = root / "parent";
  const fs::path end = root / "end";
  const fs::path ended = root / "ended";
  // It writes its parent's pid, then waits to be told to end (or for its
  // folder to go), and says it ended: nothing of the test outlives it.
  std::ofstream(installer) << "#!/bin/sh\necho $PPID > '" << marker.string() << ".tmp'; mv '" << marker.string()
                           << ".tmp' '" << marker.string() << "'\nwhile [ -d '" << root.string() << "' ] && [ ! -e '"
                           << end.string() << "' ]; do sleep 0.05; done\ntouch '" << ended.string() << "'\n";
  ::chmod(installer.c_str(), 0700);
  ASSERT_TRUE(tvlx::agent::StartInstaller(installer.string()));
  pid_t parent = 0;
  for (int i = 0; i < 3000 && parent == 0; ++i) {
    std::ifstream(marker) >> parent;
    if (parent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ofstream(end) << "";
  for (int i = 0; i < 3000 && !fs::exists(ended); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(ended)) << "the installer did not end";
  ASSERT_GT(parent, 0);
  EXPECT_NE(parent, ::getpid());
  // Nothing the start made is left as a child of ours, running or a zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(tvlx::agent::StartInstaller((root / "missing").string()));
  fs::remove_all(root);
}

}  // namespace
