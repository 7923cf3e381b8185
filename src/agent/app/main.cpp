#include "agent/app/ui_app.h"
#include "platform/system/session_events.h"

int main(int argc, char** argv) {
  // Before any thread exists, so the session watcher alone takes them.
  tvlx::platform::SessionEndWatcher::block_signals();
  tvlx::agent::CTVLX_UIApp app;
  return app.InitInstance(argc, argv);
}
