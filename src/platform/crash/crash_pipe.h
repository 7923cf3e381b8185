// The crash socket, in place of the dump server's named pipe: a Unix socket
// in a folder only its user can enter, whose server checks every peer's
// credentials. The server is a process of its own, so a crash of the
// process it watches cannot take it down before the dump is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crash/crash_context.h"

namespace tvlx::platform {

// The socket for a pipe name "\\.\pipe\A\B": <pipe folder>/A-B. The pipe
// folder is $TVLX_PIPE_FOLDER, else "tavolinex-pipes" under $XDG_RUNTIME_DIR,
// else "tavolinex-pipes-<uid>" in the temporary folder. Empty for a name
// that names no pipe (such as ".").
std::string crash_pipe_path(const std::u16string& pipe_name);

using CrashPipeEntries = std::vector<std::pair<std::u16string, std::u16string>>;

// A running dump server: closing the lifeline tells it to finish its work
// in hand and end.
struct CrashServerProcess {
  int pid = -1;
  int lifeline = -1;
};

// Binds the socket (its folder made 0700 first) and starts `program` with
// `args`; the program receives the listening socket as fd 3, the read end
// of the lifeline as fd 4, and `input` on its standard input (a pipe closed
// after it; the way a secret reaches it, never its environment, which holds
// none). Nothing when the socket or the process cannot be made (an existing
// live socket of another server included).
std::optional<CrashServerProcess> start_crash_server(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const std::string& socket_path,
                                                     const std::string& input = {});

// One registered client, as the server sees it.
struct CrashPipeClient {
  uint32_t pid = 0;
  CrashPipeEntries entries;
  std::string image_path;  // of the process at registration; empty when unknown
};

struct CrashPipeCallbacks {
  std::function<void(const CrashPipeClient&)> connected;
  // Where the next dump goes (a new file name); empty: no dump.
  std::function<std::string()> next_dump_path;
  // After the dump is written and the client has been answered.
  std::function<void(const CrashPipeClient&, const CrashContext&, const std::string& dump)> dumped;
  std::function<void(const CrashPipeClient&)> exited;
};

// The server program's loop over fds 3 and 4 (above): a thread per client,
// at most 32 at once; returns when the lifeline has closed and every client
// thread has finished.
int serve_crash_pipe(int listen_fd, int lifeline_fd, const CrashPipeCallbacks& callbacks);

// Closes the lifeline and waits up to `wait` for the server to end; its
// exit status, or nothing when it is still running.
std::optional<int> stop_crash_server(CrashServerProcess& server, std::chrono::milliseconds wait);

// The client end, one per crash handler.
class CrashPipeConnection {
 public:
  CrashPipeConnection() = default;
  ~CrashPipeConnection();
  CrashPipeConnection(const CrashPipeConnection&) = delete;
  CrashPipeConnection& operator=(const CrashPipeConnection&) = delete;

  // Connects and registers; false when no server of this user answers
  // within `wait`. The server is allowed to read this process's memory.
  bool connect(const std::string& socket_path, const CrashPipeEntries& entries,
               std::chrono::milliseconds wait);
  bool connected() const { return fd_ >= 0; }
  // From the crash handler's thread: asks for a dump and waits for the
  // answer; true when the server wrote it.
  bool request_dump(const CrashContext& context, std::chrono::milliseconds wait);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace tvlx::platform
