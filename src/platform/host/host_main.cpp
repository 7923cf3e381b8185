// tvlx_platform_host [--root FOLDER]: runs the platform host until SIGINT,
// SIGTERM or a stop request on its control socket. Its configured monitor is
// the X11 display's where one is present (RandR), else the mode
// TVLX_HOST_DEFAULT_MONITOR gives (1920x1080@60 when unset).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/display/x11/x11_monitor.h"
#include "platform/host/host.h"
#include "platform/devices/host_paths.h"

int main(int argc, char** argv) {
  std::string root = tvlx::platform::host_root();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--root FOLDER]\n", argv[0]);
      return 2;
    }
  }
  const char* mode_text = std::getenv("TVLX_HOST_DEFAULT_MONITOR");
  auto mode = tvlx::host::parse_mode_setting(mode_text != nullptr ? mode_text : "1920x1080@60");
  if (!mode) {
    std::fprintf(stderr, "TVLX_HOST_DEFAULT_MONITOR must look like 1920x1080@60\n");
    return 2;
  }
  const auto x11 = tvlx::platform::x11_primary_mode();
  if (x11) mode = x11;

  // Signals are taken by this thread only; the host's threads never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tvlx::host::Host host(root, *mode, x11 ? "x11" : "default");
  std::string error;
  if (!host.start(&error)) {
    std::fprintf(stderr, "tvlx_platform_host: %s\n", error.c_str());
    return 1;
  }
  std::printf("tvlx_platform_host: ready on %s\n", root.c_str());
  std::fflush(stdout);

  const timespec tick{0, 100 * 1000 * 1000};
  for (;;) {
    if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
    if (host.wait_for_stop_request(std::chrono::milliseconds(0))) break;
  }
  host.stop();
  return 0;
}
