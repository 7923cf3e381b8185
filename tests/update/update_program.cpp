// Runs one update check and prints its result:
//   tvlx_update_program auto|manual   ->  "ready PATH" | "uptodate" | "failed CODE"
//   tvlx_update_program abort         the check on its thread, stopped during the download
//   tvlx_update_program recheck       a manual check; when ready, the download checked
//                                     again as it is, then after a byte is added to it
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "agent/services/update_checker.h"
#include "common/log/logger.h"

namespace {

bool download_under_way() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tvlx::agent::CBimoroUpdater::DownloadFolder(), ec)) {
    if (entry.path().extension() == ".dn") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto updater = std::make_shared<tvlx::agent::CBimoroUpdater>(tvlx::agent::update_settings());
  tvlx::agent::UpdateResult result;
  if (std::strcmp(argv[1], "abort") == 0) {
    tvlx::agent::UpdateThread thread(updater, [&result](const tvlx::agent::UpdateResult& r) { result = r; });
    thread.start(false);
    // Stopped once the download is under way: its partial file is there (bounded wait).
    for (int i = 0; i < 3000 && !download_under_way(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thread.stop();
    thread.join();
  } else {
    result = updater->Run(std::strcmp(argv[1], "manual") == 0 || std::strcmp(argv[1], "recheck") == 0);
  }
  switch (result.outcome) {
    case tvlx::agent::UpdateOutcome::Ready: std::printf("ready %s\n", result.installer_path.c_str()); break;
    case tvlx::agent::UpdateOutcome::UpToDate: std::printf("uptodate\n"); break;
    case tvlx::agent::UpdateOutcome::Failed: std::printf("failed %d\n", result.code); break;
  }
  if (std::strcmp(argv[1], "recheck") == 0 && result.outcome == tvlx::agent::UpdateOutcome::Ready) {
    const bool as_is = updater->VerifyDownload(result.installer_path);
    std::ofstream(result.installer_path, std::ios::binary | std::ios::app) << '!';
    const bool changed = updater->VerifyDownload(result.installer_path);
    std::printf("%s %s\n", as_is ? "verified" : "refused", changed ? "verified" : "refused");
  }
  log_release();
  return 0;
}
