/*
 * Runs a platform host as a child process and drives it from outside. Packages and root devices
 * are written under the root folder first, then start() spawns the host and polls its control
 * query until it answers. stop(), terminate() and kill_now() each ask or force it to end and then
 * reap it through wait_or_kill(). They share pid_, which is positive while a child is still to be
 * reaped and -1 otherwise, so ending a host twice does nothing.
 */
#include "host_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/text/text.h"
#include "platform/devices/driver_store.h"
#include "platform/devices/host_control.h"

extern char** environ;

namespace tvlx::test {

// A folder that is missing or cannot be read ends the walk with what was gathered so far instead
// of throwing. Files are joined in directory order, which is not the order of writing.
std::wstring read_logs(const std::string& folder) {
  std::wstring all;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".log") continue;
    all += text::utf16_to_wide(read_utf16le_file(it->path().string()));
  }
  return all;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extra_env, const std::string& output_file) {
  // An extra entry replaces ours of the same name (getenv takes the first).
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The compared name keeps its equals sign, so "DISPLAY=:0" is matched as "DISPLAY=" and a
    // longer name with the same start is left alone. An extra entry "DISPLAY=" therefore replaces
    // ours with an empty value.
    const bool replaced = std::any_of(extra_env.begin(), extra_env.end(),
                                      [&](const std::string& x) { return name_of(x) == name_of(entry); });
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& e : extra_env) env_strings.push_back(e);
  // The pointers refer into env_strings, which must not change from here on. Both arrays are built
  // before the fork because the child may not allocate.
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Forked by hand so the child ends with this process: a test that dies
  // (a sanitizer's runtime failing, an abort) leaves no host or X server behind.
  const pid_t parent = getpid();
  // If the parent dies before prctl has run in the child, no death signal would come; the child
  // sees this by comparing getppid() with the pid taken before the fork.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
  if (!output_file.empty()) {
    // The dup2 copies survive exec while fd itself is closed by O_CLOEXEC. Appending keeps what an
    // earlier host wrote to the same file.
    const int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
  }
  execve(program.c_str(), argv.data(), env.data());
  // Reached only when execve failed. _exit leaves the parent's exit handlers and buffered output
  // alone.
  _exit(127);
}

int wait_or_kill(pid_t pid, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // Death by a signal maps above the usual exit codes: SIGABRT, 6, gives 134.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;  // not our child, or already reaped
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // Blocks until the killed child is reaped, so no zombie stays behind.
  waitpid(pid, &status, 0);
  return -1;
}

PrivateHost::PrivateHost() { setenv("TVLX_HOST_ROOT", root_.path().c_str(), 1); }

PrivateHost::~PrivateHost() {
  // A test that ended the host itself has pid_ at -1 and must check the status on its own.
  if (pid_ <= 0) return;
  const int status = stop();
  if (status != 0) ADD_FAILURE() << "the platform host ended with status " << status << ":\n" << output();
}

std::string PrivateHost::output() const {
  std::ifstream in(root() + "/host.out");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PrivateHost::install(const std::string& service, const std::string& module,
                                 const std::string& hardware_id, const std::string& description,
                                 const std::string& framework) {
  platform::store_add_package(root(), {service, module, framework, hardware_id, description, "Display", "1.0.0.0"});
  return platform::store_add_root_device(root(), hardware_id).value_or("");
}

bool PrivateHost::start(const std::vector<std::string>& extra_env) {
  // The root goes first: spawn() only drops inherited entries, so a second one in extra_env would
  // not win over it.
  std::vector<std::string> env{"TVLX_HOST_ROOT=" + root()};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // A copy elsewhere stands in when the build folder is out of the caller's reach.
  const char* exe = std::getenv("TVLX_TEST_HOST_EXE");
  pid_ = spawn(exe != nullptr ? exe : TVLX_HOST_EXE, {}, env, root() + "/host.out");
  if (pid_ < 0) return false;
  for (int i = 0; i < 500; ++i) {
    if (platform::host_control_query(root(), platform::HOST_CONTROL_QUERY_DEVICES)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The host has exited and is reaped here; keeping its pid could later signal an unrelated
      // process.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Not answering after 500 rounds leaves pid_ set, so the destructor still ends the host.
  return false;
}

void PrivateHost::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  wait_or_kill(pid_, 10000);
  pid_ = -1;
}

int PrivateHost::terminate(int milliseconds) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const int status = wait_or_kill(pid_, milliseconds);
  pid_ = -1;
  return status;
}

int PrivateHost::stop() {
  if (pid_ <= 0) return -1;
  platform::host_control_query(root(), platform::HOST_CONTROL_STOP);
  const int status = wait_or_kill(pid_, 10000);
  pid_ = -1;
  return status;
}

}  // namespace tvlx::test
