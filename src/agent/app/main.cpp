#include "agent/app/ui_app.h"
#include "platform/process/secret_environment.h"
#include "platform/system/session_events.h"

int main(int argc, char** argv) {
  // Read once, then out of the environment that every child (the browser
  // engine's processes, the core's adb server and dump server, curl, the
  // log collector, an installer) would inherit.
  tvlx::platform::withhold_secrets();
  // Before any thread exists, so the session watcher alone takes them.
  tvlx::platform::SessionEndWatcher::block_signals();
  tvlx::agent::CTVLX_UIApp app;
  return app.InitInstance(argc, argv);
}
