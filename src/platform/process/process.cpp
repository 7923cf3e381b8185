/*
 * Runs a program to its end with a time limit, feeding its standard input and collecting its two
 * outputs. Three pipes connect it to a single poll loop, which ends when both outputs close, the
 * deadline passes or this program begins to end. The child leads a process group of its own, so
 * that stopping it also stops helpers that stayed in the group. After a successful spawn the later
 * steps lead to waitpid, so the child is reaped and its exit code filled in.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/program_end.h"
#include "platform/process/secret_environment.h"

namespace tvlx::platform {
namespace {

// Owns both ends of a pipe. A closed end is set to -1, which makes closing twice harmless and
// tells the poll loop to leave it out.
struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

// Child processes are waited for on real time: their runtime is not ours
// to accelerate.
using Steady = std::chrono::steady_clock;

// Output beyond the cap is still read and dropped, so a talkative child does not block on a full
// pipe. With a cap of 10 and 8 bytes held, a block of 5 adds 2.
void append_capped(std::string& to, const char* data, size_t n, size_t cap) {
  if (to.size() < cap) to.append(data, std::min(n, cap - to.size()));
}

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
  ProcessResult result;
  if (options.executable.empty() || options.executable[0] != '/') {
    result.spawn_error = EINVAL;
    return result;
  }

  if (program_ending()) {
    result.ended = true;
    result.spawn_error = ECANCELED;
    return result;
  }

  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    result.spawn_error = errno;
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_data) {
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The pipes were opened close-on-exec; the copies made by dup2 do not carry that flag and so
  // survive into the program.
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &default_signals);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setpgroup(&attr, 0);  // own group, killed whole on timeout
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.executable.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Without our secrets; an extra entry replaces an inherited one of the same name.
  std::vector<char*> envp = child_environment(options.extra_env);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, options.executable.c_str(), &actions, &attr, argv.data(),
                             envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    result.spawn_error = rc;
    return result;
  }
  result.started = true;

  // Our copies of the child's ends must go: while we held a write end open, reading that output
  // would never reach end of file and the loop would run to the deadline.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  size_t stdin_written = 0;
  if (!options.stdin_data || options.stdin_data->empty()) {
    in.close_end(1);
  } else {
    // A blocking write of a large input could stall while the child is itself stuck writing output
    // that nobody reads.
    fcntl(in.fd[1], F_SETFL, fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);  // poll-driven writes
  }

  const auto deadline = Steady::now() + options.timeout;
  char buf[8192];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    fds[n++] = {program_end_fd(), POLLIN, 0};
    // Each wait lasts at most a second, then the remaining time is worked out anew: 2500 ms left
    // means waits of up to 1000, 1000 and 500. The program-end descriptor wakes it sooner.
    const int ready = poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (program_ending()) {
      result.ended = true;
      break;
    }
    for (nfds_t i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0 || fds[i].fd == program_end_fd()) continue;
      if (fds[i].fd == in.fd[1]) {
        const std::string& data = *options.stdin_data;
        const ssize_t w = write(in.fd[1], data.data() + stdin_written, data.size() - stdin_written);
        if (w > 0) stdin_written += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of input; a write error, such as a
        // child that closed its input, ends the feeding but not the run.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || stdin_written == data.size()) {
          in.close_end(1);
        }
        continue;
      }
      const bool is_out = fds[i].fd == out.fd[0];
      const ssize_t r = read(fds[i].fd, buf, sizeof(buf));
      if (r > 0) {
        append_capped(is_out ? result.out : result.err, buf, static_cast<size_t>(r),
                      options.max_output);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        (is_out ? out : err).close_end(0);
      }
    }
  }
  // Input may be left unsent here, and a child still reading it needs the end of file to finish.
  in.close_end(1);

  int status = 0;
  if (result.timed_out || result.ended) {
    // The negative number addresses the whole group, whose id equals the child's pid because of
    // setpgroup 0 above.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    // Both pipes closed: the child is exiting; still bound the wait.
    for (;;) {
      const pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      // A child can close both outputs and run on, so the same deadline still applies here.
      if (Steady::now() >= deadline || program_ending()) {
        (program_ending() ? result.ended : result.timed_out) = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      usleep(1000);
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention: a child killed by SIGKILL, signal 9, gives 137.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace tvlx::platform
