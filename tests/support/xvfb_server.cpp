/*
 * Runs an Xvfb process and points this process's DISPLAY at it for as long as it lives. The server
 * picks its own display number and reports it through a pipe, so a successful start() returns only
 * once that number has arrived. stop() ends and reaps the child, and the destructor calls it too,
 * so an explicit call is needed only for the exit status.
 */
#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace tvlx::test {

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(const std::string& size, bool shared_memory, bool own_ipc_namespace) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The server writes its display number to this descriptor once it listens.
  const std::string fd_text = std::to_string(fds[1]);
  const std::string screen = size + "x24";
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset", shared_memory ? "+extension" : "-extension",
                                   "MIT-SHM"};
  // unshare runs the server in place of itself: the pid stays the server's.
  if (own_ipc_namespace) args.insert(args.begin(), {"/usr/bin/unshare", "--ipc"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);  // clears close-on-exec in the child
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, a server that dies early leaves the pipe without a writer, and
  // the read below sees end of file instead of waiting out the timeout.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 10 seconds apply to each byte, not to the whole number. Bytes "9", "9", newline give "99"
  // and the display ":99".
  while (poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    stop();
    return false;
  }
  display_ = ":" + number;
  const char* previous = std::getenv("DISPLAY");
  had_display_ = previous != nullptr;
  if (had_display_) previous_display_ = previous;
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

int XvfbServer::stop() {
  // pid_ is -1 before a start and after a stop; passed to kill(), that would signal every process
  // the user may signal.
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (had_display_) {
    setenv("DISPLAY", previous_display_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal is told apart as shells do it: SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace tvlx::test
