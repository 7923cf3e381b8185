// A private X server (Xvfb) for one test: started on a free display number,
// with DISPLAY pointing at it until it is stopped.
#pragma once

#include <sys/types.h>

#include <string>

namespace tvlx::test {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // "WIDTHxHEIGHT"; false when Xvfb is missing or does not come up.
  // Without shared memory the server offers no MIT-SHM extension. In its
  // own IPC namespace it still offers MIT-SHM but cannot reach this
  // process's segments, as a server in a container or a forwarded display.
  bool start(const std::string& size, bool shared_memory = true, bool own_ipc_namespace = false);
  // Ends the server; its exit status (0 for a clean end on SIGTERM).
  int stop();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string previous_display_;
  bool had_display_ = false;
};

}  // namespace tvlx::test
