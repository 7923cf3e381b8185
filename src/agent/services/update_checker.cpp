/*
 * Finds out whether a newer version exists and puts its installer in place only after the
 * signature has matched. Run fetches and parses the information document, compares versions and
 * hands a newer one to download_binary, which reuses an installer already verified or downloads it
 * under a temporary name. The path and signature of the verified file are kept, so that
 * VerifyDownload can check it again without the network. UpdateThread does all this on a thread of
 * its own and passes the result to a callback.
 */
#include "agent/services/update_checker.h"

#include <sys/stat.h>

#include <filesystem>

#include "agent/services/installer_signature.h"
#include "common/log/logger.h"
#include "common/text/text.h"
#include "common/version/version.h"
#include "platform/files/file_io.h"
#include "platform/files/known_folders.h"
#include "platform/system/system_facts.h"

namespace tvlx::agent {
namespace {

constexpr char kDownloadFolderName[] = "{5BE40A96-6619-4DD7-8FD3-3A013CE57973}";
constexpr uint64_t kMaxSignatureBytes = 16 * 1024;

// The installer shares the other transfer limits with the document and differs only in the largest
// size allowed.
DownloadLimits installer_limits(const UpdateSettings& s) {
  DownloadLimits limits = s.limits;
  limits.max_bytes = s.max_installer_bytes;
  return limits;
}

int code_of(DownloadError error) {
  switch (error) {
    case DownloadError::None: return kDownloadOk;
    case DownloadError::File: return kDownloadWriteFailed;
    case DownloadError::TooLarge: return kDownloadTooLarge;
    case DownloadError::Aborted: return kDownloadAborted;
    case DownloadError::Transfer: return kDownloadReadFailed;
    case DownloadError::BadAddress: return kDownloadOpenFailed;
  }
  // Reached only by a value outside the listed cases. The switch has no default, so a compiler can
  // warn when a new DownloadError is not handled.
  return kDownloadOpenFailed;
}

// The installer is written without an execute bit; it gets one only once
// its signature has been found valid.
bool make_executable(const std::string& path) {
  if (::chmod(path.c_str(), 0700) == 0) return true;
  TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to make the update installer executable (%hs)", path.c_str());
  return false;
}

// The parts stand in the same order as ParseVersion stores them, so that the comparison in Run
// sets like against like.
UpdateVersion own_version() {
  const CVersion v = CVersion::selfVersion();
  return {static_cast<int>(v.major), static_cast<int>(v.minor), static_cast<int>(v.build),
          static_cast<int>(v.revision)};
}

}  // namespace

// Members are initialised in the order of their declaration, so settings_ has to stay declared
// before the two downloaders. They read settings_, not the parameter, which has been moved from by
// then.
CBimoroUpdater::CBimoroUpdater(UpdateSettings settings)
    : settings_(std::move(settings)), downloader_(settings_.limits), installer_downloader_(installer_limits(settings_)) {}

std::string CBimoroUpdater::DownloadFolder() {
  const auto base = tvlx::platform::known_folder_path(tvlx::platform::KnownFolder::LocalAppData);
  return base ? *base + "/" + kDownloadFolderName : std::string();
}

UpdateResult CBimoroUpdater::Run(bool manual) {
  UpdateResult result;
  result.manual = manual;
  // Being static, this is built once, on the first call in the process; later calls keep that
  // address even from an updater with other settings.
  static const COverrideConfig config("override.json", settings_.info_url);
  if (config.overridden()) {
    TVLX_LOG_AS("GetUpdateXmlURL", LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"alternative update xml url used");
  }
  std::string xml;
  const DownloadError fetched = downloader_.fetch(config.address(), xml);
  const auto os = tvlx::platform::os_version().value_or(tvlx::platform::OsVersion{});
  const auto info = fetched == DownloadError::None ? ParseUpdateInfo(xml, os.major, os.minor, own_version())
                                                   : std::nullopt;
  // The result keeps its initial state here: outcome Failed with code 0, which tells a failed
  // document from a failed download.
  if (!info) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"failed to download update xml");
    return result;
  }
  // Only a strictly newer version goes on. A package without a version is given our own by
  // ParseUpdateInfo, so it ends here as up to date.
  if (!(own_version() < info->version)) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"no need to update, running application is the latest version");
    result.outcome = UpdateOutcome::UpToDate;
    return result;
  }
  result.code = download_binary(*info);
  if (result.code != kDownloadOk) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"failed to download new version binary");
    return result;
  }
  result.outcome = UpdateOutcome::Ready;
  result.installer_path = download_path_;
  return result;
}

int CBimoroUpdater::download_binary(const UpdateInfo& info) {
  const std::string folder = DownloadFolder();
  // The package name becomes part of a path below; the check keeps it a single file name, so the
  // target stays inside the folder.
  if (info.location.empty() || !IsSafePackageName(info.package) || folder.empty()) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"update package name refused: %hs", info.package.c_str());
    return kDownloadBadPackage;
  }
  const std::string target = folder + "/" + info.package;
  std::string signature;
  // Without a key no file could pass, so this returns before any transfer.
  if (settings_.public_key_pem.empty()) return kDownloadBadSignature;
  // The signature is fetched before the installer because it also decides whether a file from an
  // earlier run can be reused.
  const DownloadError got = downloader_.fetch(info.location + ".sig", signature);
  if (got != DownloadError::None || signature.size() > kMaxSignatureBytes) return kDownloadOpenFailed;

  // A target that does not exist simply fails to verify and falls through to the download.
  if (VerifyInstallerSignature(target, signature, settings_.public_key_pem) && make_executable(target)) {
    TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"has already downloaded latest update binary");
    download_path_ = target;
    signature_ = signature;
    return kDownloadOk;
  }
  // Anything else in the folder (a partial or tampered file) goes.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!tvlx::platform::create_directories(folder)) return kDownloadFileFailed;
  // The final name is given only after the signature check and the change of mode. A download cut
  // short leaves just the ".dn" file, which the next download clears with the folder.
  const std::string partial = target + ".dn";
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"download started...");
  const DownloadError error = installer_downloader_.fetch_to_file(info.location, partial);
  if (error != DownloadError::None) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"download error");
    return code_of(error);
  }
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"download complete");
  if (!VerifyInstallerSignature(partial, signature, settings_.public_key_pem)) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"update installer signature is not valid");
    tvlx::platform::delete_file(partial);
    return kDownloadBadSignature;
  }
  if (!make_executable(partial)) return kDownloadFileFailed;
  if (!tvlx::platform::rename_file(partial, target)) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"failed to rename (%hs -> %hs) failed.", partial.c_str(),
             target.c_str());
    return kDownloadFileFailed;
  }
  // Set only when every step has succeeded; until then signature_ stays empty, and VerifyDownload
  // returns false.
  download_path_ = target;
  signature_ = signature;
  return kDownloadOk;
}

bool CBimoroUpdater::VerifyDownload(const std::string& path) const {
  return !signature_.empty() && VerifyInstallerSignature(path, signature_, settings_.public_key_pem);
}

UpdateThread::UpdateThread(std::shared_ptr<CBimoroUpdater> updater, Report report)
    : updater_(std::move(updater)), report_(std::move(report)) {}

UpdateThread::~UpdateThread() {
  // The abort has to come before the join, which would otherwise wait for the transfer to run its
  // course. Destroying a thread that is still joinable would end the program.
  stop();
  join();
}

void UpdateThread::start(bool manual) {
  // A thread that has finished its work stays joinable until join() is called, so a second check
  // needs a join() first; without it this call does nothing.
  if (thread_.joinable()) return;
  // The thread holds its own copies of the updater pointer and the callback, which keeps both
  // alive while it runs. The callback is called on this thread, not on the one that called start.
  thread_ = std::thread([updater = updater_, report = report_, manual] { report(updater->Run(manual)); });
}

void UpdateThread::stop() { updater_->Abort(); }

void UpdateThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tvlx::agent
