// Runs one update check and prints its result:
//   tvlx_update_program auto|manual   ->  "ready PATH" | "uptodate" | "failed CODE"
//   tvlx_update_program abort         the check on its thread, stopped after a second
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "agent/services/update_checker.h"
#include "common/log/logger.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto updater = std::make_shared<tvlx::agent::CBimoroUpdater>(tvlx::agent::update_settings());
  tvlx::agent::UpdateResult result;
  if (std::strcmp(argv[1], "abort") == 0) {
    tvlx::agent::UpdateThread thread(updater, [&result](const tvlx::agent::UpdateResult& r) { result = r; });
    thread.start(false);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    thread.stop();
    thread.join();
  } else {
    result = updater->Run(std::strcmp(argv[1], "manual") == 0);
  }
  switch (result.outcome) {
    case tvlx::agent::UpdateOutcome::Ready: std::printf("ready %s\n", result.installer_path.c_str()); break;
    case tvlx::agent::UpdateOutcome::UpToDate: std::printf("uptodate\n"); break;
    case tvlx::agent::UpdateOutcome::Failed: std::printf("failed %d\n", result.code); break;
  }
  log_release();
  return 0;
}
