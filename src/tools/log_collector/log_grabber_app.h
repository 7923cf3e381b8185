// CLogGgrabberApp: the log collector. One run gathers the product's log
// folders, the setup logs and a system report into one zip file in the
// shared target folder, where the agent picks it up.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/zip/zip.h"

// Exit codes.
enum : int {
  LOG_GRABBER_EXIT_SUCCESS = 0,
  LOG_GRABBER_EXIT_MSINFO_FAILED = 1,  // "-msinfo" given and no export file came out
  LOG_GRABBER_EXIT_NO_ARCHIVE = 2,     // no good zip was written
};

class CLogGgrabberApp {
 public:
  // Does the whole run; the process exit code.
  int InitInstance(const std::vector<std::string>& args);

  bool CollectFolder(const std::string& archive_prefix, const std::string& folder);
  bool CollectFolderByPrefix(const std::string& archive_prefix, const std::string& folder,
                             const std::string& name_prefix);
  bool ExportMsinfo();
  void ArchiveProgramDataLogs();
  void ArchiveLocalAppDataLogs();
  void ArchiveSetupApiLogs();

  // Name in the zip -> source path, ordered by UTF-16 code unit.
  std::map<std::u16string, std::string> entries;

 private:
  void ArchiveGroup(const char* folder_entry, const std::string& source_folder);

  HZIP zip_ = nullptr;
};
