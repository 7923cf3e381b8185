// A private platform host for one test: a temporary root folder, the driver
// store written there, the host started as its own process and stopped at
// the end. TVLX_HOST_ROOT points this process at it too. The host's standard
// output and error go to a file of the root; a host still running at the end
// of the test must stop with exit status 0 (no sanitizer report, no leak, no
// verifier stop), or the test fails with what the host wrote.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace tvlx::test {

class PrivateHost {
 public:
  PrivateHost();
  ~PrivateHost();

  const std::string& root() const { return root_.path(); }
  // Installs a package and creates its root device (before start()).
  std::string install(const std::string& service, const std::string& module, const std::string& hardware_id,
                      const std::string& description, const std::string& framework = "iddcx");
  // Starts the host and waits until it answers; false when it does not.
  bool start(const std::vector<std::string>& extra_env = {});
  // Asks the host to stop and waits for it; kills it when it does not end.
  // Returns its exit status.
  int stop();
  // Sends SIGTERM and waits at most `milliseconds`; the exit status, or -1
  // when it had to be killed.
  int terminate(int milliseconds);
  // Ends the host at once (SIGKILL), leaving its sockets behind.
  void kill_now();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // What the host wrote to its standard output and error so far.
  std::string output() const;

 private:
  TempFolder root_;
  pid_t pid_ = -1;
};

// Every log line written under the folder so far (the logs are UTF-16).
std::wstring read_logs(const std::string& folder);

// Starts a program with extra environment entries; its pid, or -1. With an
// output file, its standard output and error go there. The program gets
// SIGTERM when the thread that started it ends (tests start them on the main
// thread, so: when the test process ends, however it ends).
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extra_env, const std::string& output_file = {});
// Waits at most `milliseconds` for the process; its exit status, or -1 when
// it still runs (it is then killed).
int wait_or_kill(pid_t pid, int milliseconds);

}  // namespace tvlx::test
