// The test host as a program of its own, beside the core library.
#include <gtest/gtest.h>
#include <poll.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/messages/agent_messages.h"
#include "platform/files/module_path.h"
#include "platform/process/process.h"
#include "tests/support/test_env.h"

extern char** environ;

TEST(AgentHostProgram, RunsTheCoreFromItsFolder) {
  tvlx::test::TestFolders folders(tvlx::test::current_test_name());
  tvlx::platform::ProcessOptions options;
  options.executable = tvlx::platform::folder_of(tvlx::platform::program_path()) + "/tvlx_agent_host";
  options.args = {"run"};
  options.extra_env = folders.environment();
  const auto result = tvlx::platform::run_process(options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Agent start with no tablet: capture init and the tablet count, in
  // whichever order their sender threads deliver them. What the transports'
  // own threads send is left out: the usbmux link, with no daemon at its
  // address, reports itself offline, and the adb scan, with no adb and the
  // test clock's instant passes, may alert once per failed pass before
  // clean-up stops it.
  std::string out;
  for (size_t at = 0; at < result.out.size();) {
    const size_t end = result.out.find('\n', at);
    const std::string line = result.out.substr(at, end - at);
    if (line != std::to_string(TVLX_MESSAGE_ID_AGENT_AMDS_STATE) &&
        line != std::to_string(TVLX_MESSAGE_ID_AGENT_SERVICE_ERROR))
      out += line + "\n";
    at = end == std::string::npos ? result.out.size() : end + 1;
  }
  EXPECT_TRUE(out == "224\n223\n" || out == "223\n224\n") << result.out;
}

// Serve mode: start-up and agent start, then running until SIGTERM, then
// agent exit and clean-up with a clean exit.
TEST(AgentHostProgram, ServesUntilSigterm) {
  tvlx::test::TestFolders folders(tvlx::test::current_test_name());
  const std::string program = tvlx::platform::folder_of(tvlx::platform::program_path()) + "/tvlx_agent_host";
  std::vector<std::string> env_text = folders.environment();
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {program.c_str(), "serve", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[256];
  // Reads until the program serves and the agent has heard that no usbmux
  // daemon answers (the test folders name none), which the core's first
  // attempt at start-up, made before the agent link is up, must not lose.
  const auto ready = [&] {
    return text.find("serving tablets") != std::string::npos &&
           text.find("agent: usbmux daemon offline") != std::string::npos;
  };
  for (int i = 0; i < 1000 && !ready(); ++i) {
    pollfd waiting{out[0], POLLIN, 0};
    if (poll(&waiting, 1, 30000) <= 0) break;
    const ssize_t n = read(out[0], chunk, sizeof(chunk));
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_TRUE(ready()) << text;
  kill(pid, SIGTERM);  // also when it never got there: it must not outlive the test
  for (ssize_t n; (n = read(out[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(text.substr(text.size() - 8), "stopped\n") << text;
}
