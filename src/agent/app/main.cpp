#include "agent/app/ui_app.h"

int main(int argc, char** argv) {
  tvlx::agent::CTVLX_UIApp app;
  return app.InitInstance(argc, argv);
}
