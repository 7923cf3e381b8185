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
  // whichever order their sender threads deliver them; the usbmux link,
  // with no daemon at its address, reports itself offline (205) once.
  std::string out;
  for (size_t at = 0; at < result.out.size();) {
    const size_t end = result.out.find('\n', at);
    const std::string line = result.out.substr(at, end - at);
    if (line != "205") out += line + "\n";
    at = end == std::string::npos ? result.out.size() : end + 1;
  }
  EXPECT_TRUE(out == "224\n223\n" || out == "223\n224\n") << result.out;
}
