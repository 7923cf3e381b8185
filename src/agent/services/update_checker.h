// The update check (CBimoroUpdater and its thread): fetches the
// update-information document, and when it names a newer package for this
// Windows version, downloads the installer into the download folder and
// verifies its signature. It reports one result and touches no window: the
// window posts WM_TVLX_UPDATE_RESULT for Ready, and for UpToDate when the
// check was manual.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/services/https_download.h"
#include "agent/services/update_info.h"
#include "agent/services/update_settings.h"

namespace tvlx::agent {

// download_binary's codes: 0 and those of DownloadFile, and ours after them.
enum UpdateDownloadCode : int {
  kDownloadOk = 0,
  kDownloadOpenFailed = 2,       // the transfer failed
  kDownloadFileFailed = 22,      // the file could not be made or renamed
  kDownloadReadFailed = 23,      // the body ended early or too slowly
  kDownloadWriteFailed = 24,
  kDownloadBadSignature = 25,    // no key, no signature, or it does not match
  kDownloadBadPackage = 26,      // empty location or unsafe file name
  kDownloadTooLarge = 27,
  kDownloadAborted = 28,
};

enum class UpdateOutcome { Ready, UpToDate, Failed };

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::Failed;
  bool manual = false;
  std::string installer_path;  // Ready: the verified installer
  int code = 0;                // Failed: a download code, or 0 when the document failed
};

class CBimoroUpdater {
 public:
  explicit CBimoroUpdater(UpdateSettings settings);
  // The whole check on the calling thread.
  UpdateResult Run(bool manual);
  // Ends a transfer in progress (from any thread).
  void Abort() {
    downloader_.abort();
    installer_downloader_.abort();
  }
  // The installer's folder and the installer's path once known.
  static std::string DownloadFolder();
  const std::string& download_path() const { return download_path_; }
  // The downloaded installer checked again against the signature that came
  // with it; false before a download was verified.
  bool VerifyDownload(const std::string& path) const;

 private:
  int download_binary(const UpdateInfo& info);

  UpdateSettings settings_;
  Downloader downloader_;
  Downloader installer_downloader_;
  std::string download_path_;
  std::string signature_;  // of the verified download
};

// The update thread: start, stop (aborts the transfer) and join.
class UpdateThread {
 public:
  using Report = std::function<void(const UpdateResult&)>;
  UpdateThread(std::shared_ptr<CBimoroUpdater> updater, Report report);
  ~UpdateThread();
  void start(bool manual);
  void stop();
  void join();

 private:
  std::shared_ptr<CBimoroUpdater> updater_;
  Report report_;
  std::thread thread_;
};

}  // namespace tvlx::agent
