/*
 * Runs the whole collection in one pass: leftovers are deleted, a temporary zip is opened, reports
 * are written, three log folders are added, and the closed zip is moved to its final name. Each
 * folder step clears the shared `entries` map, fills it through CollectFolderByPrefix and has
 * ArchiveGroup add the files to `zip_`. The reports are written into the local app data folder, so
 * they must be finished before that folder is collected. A folder that cannot be listed is logged
 * and does not stop the run.
 */
#include "tools/log_collector/log_grabber_app.h"

#include <algorithm>
#include <cctype>

#include "common/text/text.h"
#include "platform/system/debug_output.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_info.h"
#include "platform/files/file_io.h"
#include "platform/files/find_files.h"
#include "platform/process/process_info.h"
#include "platform/process/system_info_export.h"
#include "tools/log_collector/archive_paths.h"
#include "tools/log_collector/system_info_report.h"

namespace {

using tvlx::text::utf8_to_wide;

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which bytes above 0x7F can be
  // where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void debug_line(const std::wstring& text) { tvlx::platform::debug_output(text + L"\n"); }

}  // namespace

int CLogGgrabberApp::InitInstance(const std::vector<std::string>& args) {
  DeleteOldArchives();
  const std::string archive_path = MakeArchivePath();
  // Has to run before this run's temporary archive exists, because that name fits the same pattern
  // and would be deleted too.
  DeleteStaleTempFiles();
  const std::string temp_path = MakeTempArchivePath(tvlx::platform::local_time_now());
  // A new file only, inside the private target folder: nothing planted
  // under the name is followed, and nobody else reads the entries.
  zip_ = archive_path.empty() ? nullptr : CreateNewZipArchive(temp_path.c_str());
  // Kept apart from `zip_`, which is null again after closing, when discard still has to know
  // whether the file is ours.
  const bool created = zip_ != nullptr;
  if (!created) debug_line(L"failed to create the archive (" + utf8_to_wide(temp_path) + L")");
  // Only a file this run created is deleted (the folder may not be ours).
  const auto discard = [&] {
    if (created) tvlx::platform::delete_file(temp_path);
  };

  // The option counts only as the first argument, and the export runs only when it is given. Its
  // file goes to the local app data folder, to be archived with the logs there.
  if (!args.empty() && args[0] == "-msinfo" && !ExportMsinfo()) {
    // No half-written archive is left behind.
    if (zip_ != nullptr) CloseZipArchive(zip_);
    zip_ = nullptr;
    discard();
    return LOG_GRABBER_EXIT_MSINFO_FAILED;
  }
  // Comes before ArchiveLocalAppDataLogs, which then picks up the new systeminfo.log.
  WriteSystemInfoReport(GetLocalAppDataPath());
  ArchiveProgramDataLogs();
  ArchiveLocalAppDataLogs();
  ArchiveSetupApiLogs();

  const uint32_t closed = zip_ != nullptr ? CloseZipArchive(zip_) : ZIP_ERR_NOFILE;
  zip_ = nullptr;
  uint32_t moved_error = 0;
  // The final name appears only after the zip has closed without error, so nobody finds a
  // half-written archive under it. An existing file is not replaced; a failed move falls through
  // to the cleanup below.
  if (closed == ZIP_OK && tvlx::platform::move_file_no_replace(temp_path, archive_path, &moved_error))
    return LOG_GRABBER_EXIT_SUCCESS;
  debug_line(L"no archive written. close: " + std::to_wstring(closed) + L", move: " + std::to_wstring(moved_error));
  discard();
  return LOG_GRABBER_EXIT_NO_ARCHIVE;
}

bool CLogGgrabberApp::ExportMsinfo() {
  const std::string nfo = GetLocalAppDataPath() + "/msinfo32.nfo";
  // Removes an earlier export first, so that opening the file below shows that this run produced
  // one. The exporter's own result is not looked at.
  tvlx::platform::delete_file(nfo);
  tvlx::platform::run_system_info_export(nfo);
  return tvlx::platform::FileHandle::open_read(nfo).valid();
}

bool CLogGgrabberApp::CollectFolder(const std::string& archive_prefix, const std::string& folder) {
  return CollectFolderByPrefix(archive_prefix, folder, "");
}

bool CLogGgrabberApp::CollectFolderByPrefix(const std::string& archive_prefix, const std::string& folder,
                                            const std::string& name_prefix) {
  uint32_t error = 0;
  const auto files = tvlx::platform::find_files(folder, "*", &error);
  if (!files) {
    debug_line(L"failed to find files under (" + utf8_to_wide(folder + "/*") + L"), error: " + std::to_wstring(error));
    return false;
  }
  const std::string wanted = lower(name_prefix);
  // An empty prefix matches every name. With "setupapi.", "SetupAPI.dev.log" matches because both
  // sides are lower-cased; a name shorter than the prefix compares unequal.
  for (const auto& file : *files) {
    // Only plain files: a link, pipe or device could lead elsewhere or never end.
    if (!file.regular || lower(file.name).compare(0, wanted.size(), wanted) != 0) continue;
    const std::string source = folder.back() == '/' ? folder + file.name : folder + "/" + file.name;
    // The key is the name inside the zip, so a repeated name replaces the earlier source instead
    // of adding a second entry.
    entries[tvlx::text::utf8_to_utf16_lossy(archive_prefix + file.name)] = source;
  }
  return true;
}

void CLogGgrabberApp::ArchiveGroup(const char* folder_entry, const std::string& source_folder) {
  const uint32_t result = AddZipFolder(zip_, folder_entry);
  if (result != ZIP_OK)
    debug_line(L"archive folder (" + utf8_to_wide(source_folder) + L"), ret: " + std::to_wstring(result));
  for (const auto& [name, source] : entries) {
    // The archive has no Zip64 form: a file past its limit is left out, and
    // said so, instead of vanishing like an unreadable one.
    const auto info = tvlx::platform::file_info(tvlx::platform::FileHandle::open_read(source));
    // A file of exactly the limit is still added. One whose size cannot be read also goes on to
    // AddZipEntry.
    if (info && info->size > ZIP_MAX_SOURCE_BYTES) {
      debug_line(L"file too large for the archive (" + utf8_to_wide(source) + L"), size: " +
                 std::to_wstring(info->size) + L", left out");
      continue;
    }
    AddZipEntry(zip_, tvlx::text::utf16_to_utf8_lossy(name).c_str(), source.c_str());
  }
}

void CLogGgrabberApp::ArchiveProgramDataLogs() {
  // The map is shared by the three groups; without this, files of an earlier group would be added
  // again.
  entries.clear();
  const std::string folder = GetProgramDataPath();
  CollectFolder("program_data/", folder);
  ArchiveGroup("program_data/", folder);
}

void CLogGgrabberApp::ArchiveLocalAppDataLogs() {
  entries.clear();
  const std::string folder = GetLocalAppDataPath();
  CollectFolder("localapp_data/", folder);
  ArchiveGroup("localapp_data/", folder);
}

void CLogGgrabberApp::ArchiveSetupApiLogs() {
  entries.clear();
  const std::string folder = GetWindowsPath();
  CollectFolderByPrefix("inf/", folder, "setupapi.");
  ArchiveGroup("inf/", folder);
}
