#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process/program_end.h"
#include "tests/support/test_files.h"

using namespace tvlx::platform;
using namespace std::chrono_literals;

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // Metacharacters stay data: no shell sees them.
  const auto r = run_process({.executable = "/bin/echo", .args = {"a b", "$(id)", ";", "*"}});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "a b $(id) ; *\n");
}

TEST(Process, DrainsLargeOutputOnBothStreams) {
  // 1 MiB on each stream: more than a pipe holds, so the child would block
  // if we waited before reading.
  const auto r = run_process(
      {.executable = "/bin/sh",
       .args = {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 3"}});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.size(), 1048576u);
  EXPECT_EQ(r.err.size(), 1048576u);
}

TEST(Process, OutputIsCappedButStillDrained) {
  const auto r = run_process({.executable = "/bin/sh",
                              .args = {"-c", "head -c 200000 /dev/zero"},
                              .max_output = 1000});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 1000u);
}

TEST(Process, StdinIsFedWhole) {
  std::string data(300000, 'x');
  const auto r = run_process({.executable = "/usr/bin/wc", .args = {"-c"}, .stdin_data = data});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(std::stoul(r.out), data.size());
}

TEST(Process, TimeoutKillsTheWholeGroup) {
  // The grandchild holds stdout open; only a group kill ends the wait.
  const auto r = run_process({.executable = "/bin/sh",
                              .args = {"-c", "sleep 30 & sleep 30"},
                              .timeout = 300ms});
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
}

TEST(Process, RefusesRelativeOrMissingExecutables) {
  const auto relative = run_process({.executable = "echo"});
  EXPECT_FALSE(relative.started);
  const auto missing = run_process({.executable = "/nonexistent/tool"});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.spawn_error, 0);
}

TEST(Process, NoDescriptorLeaksIntoTheChild) {
  const auto r = run_process({.executable = "/bin/ls", .args = {"/proc/self/fd"}});
  EXPECT_EQ(r.exit_code, 0);
  // 0, 1, 2 and the descriptor ls opens to list the folder.
  int count = 0;
  for (char c : r.out) count += c == '\n';
  EXPECT_LE(count, 4) << r.out;
}

TEST(Process, ExtraEnvironmentReplacesTheInheritedEntry) {
  setenv("TVLX_PROCESS_TEST_VALUE", "inherited", 1);
  ProcessOptions options;
  options.executable = "/usr/bin/env";
  options.extra_env = {"TVLX_PROCESS_TEST_VALUE=given"};
  const auto result = run_process(options);
  unsetenv("TVLX_PROCESS_TEST_VALUE");
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("TVLX_PROCESS_TEST_VALUE=given\n"), std::string::npos);
  EXPECT_EQ(result.out.find("TVLX_PROCESS_TEST_VALUE=inherited"), std::string::npos);
}

namespace {

// Whether a process is gone or only a zombie waiting for a parent that may
// never reap it (an orphan under a container's first process).
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return !(stat >> pid_field >> name >> state) || state == "Z";
}

// In a child process of the test, since the program's end never ends: a
// child that would run for ten minutes (or to its two-minute bound), with a grandchild holding its
// output, is ended with its group once the end begins, and nothing starts
// afterwards.
int end_while_a_child_runs(const std::string& folder) {
  const std::string ready = folder + "/ready";
  ProcessResult running;
  std::thread worker([&] {
    running = run_process({.executable = "/bin/sh",
                           .args = {"-c", "sleep 600 & echo $! > " + ready + ".tmp; mv " + ready + ".tmp " + ready +
                                              "; sleep 600"},
                           .timeout = std::chrono::minutes(2)});
  });
  pid_t grandchild = 0;
  for (int i = 0; i < 60000 && grandchild == 0; ++i) {
    std::ifstream(ready) >> grandchild;
    if (grandchild == 0) std::this_thread::sleep_for(1ms);
  }
  begin_program_end();
  worker.join();
  const auto later = run_process({.executable = "/bin/true"});
  bool grandchild_dead = false;
  for (int i = 0; i < 60000 && !grandchild_dead; ++i) {
    grandchild_dead = dead(grandchild);
    if (!grandchild_dead) std::this_thread::sleep_for(1ms);
  }
  const bool ok = grandchild != 0 && running.started && running.ended && !running.timed_out && grandchild_dead &&
                  !later.started && later.ended && program_ending();
  return ok ? 0 : 1;
}

}  // namespace

TEST(ProcessDeathTest, ProgramEndEndsRunningChildrenWithTheirGroupAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tvlx::test::TempFolder folder;
  EXPECT_EXIT(std::exit(end_while_a_child_runs(folder.path())), ::testing::ExitedWithCode(0), "");
}
