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
  bool start(const std::string& size);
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
