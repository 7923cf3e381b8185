/*
 * Moves a crash out of the process that suffers it into a separate process that writes the
 * minidump. start_crash_server binds the socket and spawns the server with the listener and the
 * lifeline in place for serve_crash_pipe, whose loop gives each accepted client a thread in
 * serve_client. On the other side, connect sends one hello, then the connection stays idle until
 * request_dump sends a record and blocks for the reply. Records travel as raw fixed-size structs,
 * so both ends need the same layout. The loop ends when the lifeline's write end closes, through
 * stop_crash_server or the death of the process holding it.
 */
#include "platform/crash/crash_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "common/text/text.h"
#include "platform/crash/crash_pipe_records.h"
#include "platform/crash/minidump_writer.h"
#include "platform/devices/host_paths.h"
#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"
#include "platform/process/process_info.h"
#include "platform/process/secret_environment.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxClients = 32;
// Bounds the wait for a hello and also for the rest of a dump request whose first bytes have
// arrived.
constexpr int kHelloWaitMs = 5000;

// A variable that is empty or holds a relative path counts as unset, so the result does not depend
// on the working directory.
std::string pipe_folder() {
  if (const char* folder = std::getenv("TVLX_PIPE_FOLDER"); folder != nullptr && *folder == '/') {
    return folder;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return std::string(runtime) + "/tavolinex-pipes";
  }
  const std::string temp = known_folder_path(KnownFolder::Temp).value_or("/tmp");
  return temp + "/tavolinex-pipes-" + std::to_string(geteuid());
}

// The copy takes the terminator too, hence size() + 1. On false the address is left as it was.
bool fill_address(const std::string& path, sockaddr_un& address) {
  if (!fits_socket_path(path)) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for the whole record; false on a timeout, an error or an early end.
bool read_exact(int fd, void* data, size_t size, int timeout_ms, int stop_fd = -1) {
  auto* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // The stop descriptor wins even when data is waiting as well.
    if (ready <= 0 || (stop_fd >= 0 && fds[1].revents != 0)) return false;
    const ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the peer's end of stream. A short read is no failure: a 12-byte reply arriving as 8
    // and 4 bytes takes two rounds.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a plain write would raise SIGPIPE,
    // which by default ends the process.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The kernel supplies these values, so the peer cannot choose them as it can the fields of a
// record.
bool peer_credentials(int fd, ucred& credentials) {
  socklen_t size = sizeof(credentials);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof(credentials);
}

// The kernel lists a thread only under its own process: with pid 812 and tid 815,
// /proc/812/task/815 exists only while 815 is a thread of 812.
bool thread_of(uint32_t pid, uint32_t tid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Owns fd and closes it on every return. The callbacks run on this client's thread, so several
// clients can be inside them at the same time and they must tolerate that.
void serve_client(int fd, uint32_t peer_pid, int stop_fd, const CrashPipeCallbacks& callbacks) {
  CrashPipeHello hello{};
  // entry_count has to be checked before the loop below uses it as an index bound into the fixed
  // array. A rejected client gets no callback at all.
  if (!read_exact(fd, &hello, sizeof(hello), kHelloWaitMs, stop_fd) || hello.magic != kCrashPipeMagic ||
      hello.kind != kCrashPipeHello || hello.pid != peer_pid ||
      hello.entry_count > kCrashPipeMaxEntries) {
    close(fd);
    return;
  }
  CrashPipeClient client;
  client.pid = peer_pid;
  for (uint32_t i = 0; i < hello.entry_count; ++i) {
    client.entries.emplace_back(text::utf16_from_field(hello.entries[i].name, kCrashPipeEntryChars),
                                text::utf16_from_field(hello.entries[i].value, kCrashPipeEntryChars));
  }
  client.image_path = process_image_path(peer_pid);
  if (callbacks.connected) callbacks.connected(client);

  for (;;) {
    CrashPipeDumpRequest request{};
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // No timeout, because a healthy client may stay silent for its whole life. Its end wakes the
    // poll too: the socket turns readable and the read then finds the end of the stream.
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) break;  // the server is ending
    // Called without stop_fd, so a request that has begun to arrive is still read when the server
    // is told to end. exited is reported only from here, not after a stop or a refused request.
    if (!read_exact(fd, &request, sizeof(request), kHelloWaitMs)) {
      if (callbacks.exited) callbacks.exited(client);
      break;
    }
    // The dump describes the peer itself, never a process it names.
    if (request.magic != kCrashPipeMagic || request.kind != kCrashPipeDumpRequest ||
        request.context.pid != peer_pid || !thread_of(peer_pid, request.context.tid)) {
      break;
    }
    const std::string path = callbacks.next_dump_path ? callbacks.next_dump_path() : std::string();
    const bool written = !path.empty() && write_minidump(path, request.context);
    // A failed dump is answered as well, with written 0, so the crashed client need not sit out
    // its full wait.
    const CrashPipeDumpReply reply{kCrashPipeMagic, kCrashPipeDumpReply, written ? 1u : 0u};
    write_all(fd, &reply, sizeof(reply));
    if (written && callbacks.dumped) callbacks.dumped(client, request.context, path);
  }
  close(fd);
}

// Lives in a std::list, whose elements never move, because the running thread keeps a pointer to
// done.
struct ClientThread {
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

std::string crash_pipe_path(const std::u16string& pipe_name) {
  const std::u16string prefix = u"\\\\.\\pipe\\";
  // Requires at least one character after the prefix.
  if (pipe_name.size() <= prefix.size() || pipe_name.compare(0, prefix.size(), prefix) != 0) return {};
  std::string name;
  for (char16_t c : pipe_name.substr(prefix.size())) {
    // Backslash becomes a dash, so A\B and A-B lead to the same socket. A slash is refused below,
    // which together with the leading-dot test keeps the name inside the pipe folder.
    if (c == u'\\') {
      name += '-';
    } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'-' || c == u'.') {
      name += static_cast<char>(c);
    } else {
      return {};
    }
  }
  if (name.empty() || name[0] == '.') return {};
  const std::string path = pipe_folder() + "/" + name;
  return fits_socket_path(path) ? path : std::string();
}

std::optional<CrashServerProcess> start_crash_server(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const std::string& socket_path,
                                                     const std::string& input) {
  sockaddr_un address;
  if (program.empty() || program[0] != '/' || !fill_address(socket_path, address)) return std::nullopt;
  if (!create_private_folder(folder_of(socket_path))) return std::nullopt;

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::nullopt;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // A socket left by a server that has gone may be replaced; a live one not.
    CrashPipeConnection probe;
    // The bind fails with EADDRINUSE even for a dead server's leftover file, so only a connection
    // attempt tells the two apart. With a live server the probe registers briefly with no entries
    // and is closed by its destructor.
    if (errno != EADDRINUSE || probe.connect(socket_path, {}, std::chrono::milliseconds(200)) ||
        unlink(socket_path.c_str()) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(listener);
      return std::nullopt;
    }
  }
  // Set before listen, while connection attempts are still refused, so no client can get in under
  // the earlier mode.
  chmod(socket_path.c_str(), 0600);
  int lifeline[2] = {-1, -1};
  if (listen(listener, 16) != 0 || pipe2(lifeline, O_CLOEXEC) != 0) {
    close(listener);
    unlink(socket_path.c_str());
    return std::nullopt;
  }
  // Out of the way of 3 and 4 before they are placed there.
  const int high_listener = fcntl(listener, F_DUPFD_CLOEXEC, 10);
  const int high_lifeline = fcntl(lifeline[0], F_DUPFD_CLOEXEC, 10);
  close(listener);
  close(lifeline[0]);

  // The input fits the pipe's buffer (a few secrets' bytes): written whole before the start.
  int in[2] = {-1, -1};
  const bool input_ok = input.size() <= 4096 && pipe2(in, O_CLOEXEC) == 0 &&
                        write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  // With the write end closed the server reads end of file after the input; an empty input gives
  // end of file at once.
  if (in[1] >= 0) close(in[1]);
  if (!input_ok) {
    if (in[0] >= 0) close(in[0]);
    close(high_listener);
    close(high_lifeline);
    close(lifeline[1]);
    unlink(socket_path.c_str());
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is placed first because in[0] may itself be 3 or 4, which the next two actions
  // overwrite. The duplicates lose close-on-exec and so survive into the program.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, high_listener, 3);
  posix_spawn_file_actions_adddup2(&actions, high_lifeline, 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  // A signal mask is inherited across exec; without this, signals blocked in the calling thread
  // would stay blocked in the server.
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  std::vector<char*> envp = child_environment();
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(high_listener);
  close(high_lifeline);
  // posix_spawn returns the error number itself. Dropping the socket file lets a later start bind
  // without probing.
  if (rc != 0) {
    close(lifeline[1]);
    unlink(socket_path.c_str());
    return std::nullopt;
  }
  // The caller now owns the lifeline's only write end and should hand both values to
  // stop_crash_server.
  return CrashServerProcess{pid, lifeline[1]};
}

int serve_crash_pipe(int listen_fd, int lifeline_fd, const CrashPipeCallbacks& callbacks) {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return 1;
  std::list<ClientThread> clients;
  const auto reap = [&clients] {
    for (auto it = clients.begin(); it != clients.end();) {
      if (it->done) {
        it->thread.join();
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  };
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {lifeline_fd, POLLIN, 0}};
    // The one-second timeout lets reap collect finished threads even when nobody connects.
    const int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno == EINTR) continue;
    // A closed write end shows as POLLHUP, which poll reports though only POLLIN was asked for.
    if (ready < 0 || fds[1].revents != 0) break;
    reap();
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    if (!peer_credentials(fd, peer) || peer.uid != geteuid() || clients.size() >= kMaxClients) {
      close(fd);
      continue;
    }
    auto& entry = clients.emplace_back();
    // callbacks can be captured by reference because this function joins every client thread
    // before it returns.
    entry.thread = std::thread([fd, pid = static_cast<uint32_t>(peer.pid), stop_fd = stop[0],
                                &callbacks, done = &entry.done] {
      serve_client(fd, pid, stop_fd, callbacks);
      *done = true;
    });
  }
  // Clients that are not being dumped end now; a dump in hand is finished.
  (void)!write(stop[1], "s", 1);
  // The stop byte is never read, so the pipe stays readable and one byte wakes all the client
  // threads.
  for (auto& c : clients) c.thread.join();
  close(stop[0]);
  close(stop[1]);
  return 0;
}

std::optional<int> stop_crash_server(CrashServerProcess& server, std::chrono::milliseconds wait) {
  if (server.lifeline >= 0) ::close(server.lifeline);
  // Cleared so that a second call, after a timeout, only waits again and closes nothing twice.
  server.lifeline = -1;
  if (server.pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(server.pid, &status, WNOHANG);
    if (done == server.pid || (done < 0 && errno == ECHILD)) {
      server.pid = -1;
      if (done < 0) return std::nullopt;
      // Follows the shell's convention for a death by signal: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    usleep(10 * 1000);
  }
}

CrashPipeConnection::~CrashPipeConnection() { close(); }

void CrashPipeConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool CrashPipeConnection::connect(const std::string& socket_path, const CrashPipeEntries& entries,
                                  std::chrono::milliseconds wait) {
  // Reconnecting drops any earlier registration first.
  close();
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    pollfd p = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof(error);
    if (errno != EINPROGRESS && errno != EAGAIN) {
      ::close(fd);
      return false;
    }
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      return false;
    }
  }
  // Non-blocking mode served only to bound the connect. write_all treats EAGAIN as failure, so the
  // later transfers need a blocking socket.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On the connecting side the kernel reports the process that called listen. For a socket from
  // start_crash_server that is the starter, not the spawned server, which is its child.
  ucred server{};
  if (!peer_credentials(fd, server) || server.uid != geteuid()) {
    ::close(fd);
    return false;
  }
  // The server reads the memory of this process when it crashes.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(server.pid), 0, 0, 0);
  CrashPipeHello hello{};
  hello.magic = kCrashPipeMagic;
  hello.kind = kCrashPipeHello;
  hello.pid = static_cast<uint32_t>(getpid());
  for (const auto& [name, value] : entries) {
    if (hello.entry_count == kCrashPipeMaxEntries) break;
    auto& e = hello.entries[hello.entry_count++];
    // At most 63 characters are copied into the zeroed field, so a terminator always remains;
    // longer text is cut, and entries past the eighth are dropped.
    name.copy(e.name, kCrashPipeEntryChars - 1);
    value.copy(e.value, kCrashPipeEntryChars - 1);
  }
  if (!write_all(fd, &hello, sizeof(hello))) {
    ::close(fd);
    return false;
  }
  // Stored only once the hello is sent, so connected() is never true for a half-made connection.
  fd_ = fd;
  return true;
}

bool CrashPipeConnection::request_dump(const CrashContext& context, std::chrono::milliseconds wait) {
  if (fd_ < 0) return false;
  CrashPipeDumpRequest request{};
  request.magic = kCrashPipeMagic;
  request.kind = kCrashPipeDumpRequest;
  request.context = context;
  CrashPipeDumpReply reply{};
  // The context goes out by value, so the server needs only this process's memory and /proc
  // entries, which last while the caller blocks here.
  return write_all(fd_, &request, sizeof(request)) &&
         read_exact(fd_, &reply, sizeof(reply), static_cast<int>(wait.count())) &&
         reply.magic == kCrashPipeMagic && reply.kind == kCrashPipeDumpReply && reply.written == 1;
}

}  // namespace tvlx::platform
