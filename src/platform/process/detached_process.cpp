#include "platform/process/detached_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tvlx::platform {
namespace {

// In the forked processes of a program with threads only async-signal-safe
// calls are made: setsid, fork, open, dup2, execve, write and _exit.
[[noreturn]] void run_intermediate(const char* path, char* const argv[], char* const envp[], int report) {
  setsid();
  const pid_t program = fork();
  if (program < 0) {
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(1);
  }
  if (program == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    const int null_out = open("/dev/null", O_WRONLY);
    dup2(null_in, 0);
    dup2(null_out, 1);
    dup2(null_out, 2);
    execve(path, argv, envp);
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
  }
  _exit(0);
}

}  // namespace

int start_detached_process(const std::string& path, const std::vector<char*>& environment) {
  // The pipe closes on exec: a successful start reads end of file, a failed
  // one the errno its process wrote.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  const pid_t intermediate = fork();
  if (intermediate < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (intermediate == 0) {
    close(report[0]);
    run_intermediate(path.c_str(), argv, environment.data(), report[1]);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace tvlx::platform
