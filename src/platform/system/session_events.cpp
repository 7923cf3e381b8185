/*
 * Turns termination signals into handler calls on a thread of its own. The thread polls a signalfd
 * next to a wake pipe; stop writes a byte to the pipe, and join waits for the thread to leave its
 * loop. block_signals has to come first, because a signalfd delivers only signals that are blocked
 * and left pending.
 */
#include "platform/system/session_events.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tvlx::platform {
namespace {

sigset_t session_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void SessionEndWatcher::block_signals() {
  sigset_t set = session_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SessionEndWatcher::SessionEndWatcher(std::function<void()> on_session_end) : on_end_(std::move(on_session_end)) {
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SessionEndWatcher::~SessionEndWatcher() {
  stop();
  join();
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void SessionEndWatcher::start() {
  if (!thread_.joinable() && wake_[0] >= 0) thread_ = std::thread([this] { run(); });
}

void SessionEndWatcher::stop() {
  char byte = 1;
  if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
}

void SessionEndWatcher::join() {
  // The handler runs on the watcher's thread, which cannot join itself, so a call from there
  // returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SessionEndWatcher::run() {
  sigset_t set = session_signals();
  int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return;
  for (;;) {
    pollfd fds[2] = {{sfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The wake byte is never read, so a stop made before the first poll still counts.
    if (fds[1].revents != 0) break;
    signalfd_siginfo info{};
    if (read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) on_end_();
  }
  close(sfd);
}

}  // namespace tvlx::platform
