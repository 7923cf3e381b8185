// The test host as a program of its own, beside the core library.
#include <gtest/gtest.h>

#include "platform/files/module_path.h"
#include "platform/process/process.h"
#include "tests/support/test_env.h"

TEST(AgentHostProgram, RunsTheCoreFromItsFolder) {
  tvlx::test::TestFolders folders(tvlx::test::current_test_name());
  tvlx::platform::ProcessOptions options;
  options.executable = tvlx::platform::folder_of(tvlx::platform::program_path()) + "/tvlx_agent_host";
  options.args = {"run"};
  options.extra_env = folders.environment();
  const auto result = tvlx::platform::run_process(options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Agent start with no tablet: capture init and the tablet count, in
  // whichever order their sender threads deliver them.
  EXPECT_TRUE(result.out == "224\n223\n" || result.out == "223\n224\n") << result.out;
}
