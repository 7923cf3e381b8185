// The files of a crash report: the zipped dump, its base64 attachment file,
// and the dumps cleared away.
#include <cstdio>
#include <memory>

#include "common/crash/crash_handler.h"
#include "common/log/logger.h"
#include "common/text/base64.h"
#include "common/text/text.h"
#include "common/zip/zip.h"
#include "platform/devices/host_paths.h"
#include "platform/files/file_io.h"
#include "platform/files/find_files.h"
#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"

namespace {

// 30720 bytes are 10240 groups of three, so a full block encodes to 40960 characters with no
// padding. Only a short last block may end in '='.
constexpr size_t kEncodeBlock = 30720;  // a multiple of 3: the blocks' base64 joins up

// The path with its last extension (in the file name) replaced.
std::string with_extension(const std::string& path, const std::string& extension) {
  // A dot before the last slash belongs to a folder: "/a.b/dump" becomes "/a.b/dump.zip", while
  // "/a.b/x.dmp" becomes "/a.b/x.zip".
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen needs no guard here.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Packs one file into an archive beside it, so "/d/a.dmp" gives "/d/a.zip". Returns the archive's
// path, or an empty string on failure; the source file stays where it is.
std::string TVLX_PIG::changeFileToZip(const std::string& path) {
  static const char* const function = "changeFileToZip";
  const std::string name = tvlx::platform::file_name_of(path);
  const std::string zip_path = with_extension(path, ".zip");
  HZIP zip = CreateZipArchive(zip_path.c_str(), nullptr);
  if (zip == nullptr) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Error: Failed to create Zip");
    return {};
  }
  // On failure the archive is closed before its file is deleted, so the handle is released and no
  // partial zip is meant to remain.
  if (AddZipEntry(zip, name.c_str(), path.c_str()) != ZIP_OK) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Error: Failed to add Zip");
    CloseZipArchive(zip);
    tvlx::platform::delete_file(zip_path);
    return {};
  }
  // The archive counts as made only when closing succeeds too.
  if (CloseZipArchive(zip) != ZIP_OK) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Error: Failed to close Zip");
    tvlx::platform::delete_file(zip_path);
    return {};
  }
  return zip_path;
}

// Streams the body {"logs":[{...,"data":"<base64>"}]} into a text file, block by block, so the zip
// is not held in memory whole. Returns the path that attachmentCommand hands to curl, or an empty
// string on failure.
std::string TVLX_PIG::createAttachInfoFile(const Record& record, const std::string& zip_path) {
  static const char* const function = "createAttachInfoFile";
  const auto temp = tvlx::platform::known_folder_path(tvlx::platform::KnownFolder::Temp);
  const std::string folder = temp.value_or("") + "/Tavolinex_tmp_target";
  // A shared temporary folder may hold a link or someone else's folder
  // under that name: never written through. (Missing, it stays missing.)
  const bool own_folder = temp && tvlx::platform::make_folder_private(folder);
  if (temp && !own_folder) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL,
                L"attachment folder refused or missing: not a private folder of this user");
  }
  const std::string path = folder + "/" + with_extension(tvlx::platform::file_name_of(zip_path), ".txt");
  // The "x" makes fopen fail when the name already exists, so an existing file or link is not
  // overwritten. A refused folder leaves out null and takes the same error path.
  File out(own_folder ? std::fopen(path.c_str(), "wbx") : nullptr);
  File in(std::fopen(zip_path.c_str(), "rb"));
  if (!in || !out) {
    if (!in) TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"log file open failed");
    if (!out) TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"message file open failed");
    return {};
  }
  // json_fields ends each field with a comma, so "data" can follow it directly, even when the
  // record is empty.
  std::string text = "{\"logs\":[{" + record.json_fields() + "\"data\":\"";
  std::vector<char> block(kEncodeBlock);
  // Once ok is false, the short circuits below skip further writes, and the file is deleted at the
  // end.
  bool ok = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), in.get());
    if (n == 0) break;
    const std::string encoded = tvlx::base64::encode(block.data(), n);
    ok = ok && std::fwrite(encoded.data(), 1, encoded.size(), out.get()) == encoded.size();
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart, so a
  // cut-off attachment is not returned as complete.
  ok = ok && !std::ferror(in.get());
  const std::string closing = "\"}]}";
  ok = ok && std::fwrite(closing.data(), 1, closing.size(), out.get()) == closing.size();
  // release() gives up ownership first, or the deleter would close the file a second time. fclose
  // stands left of && so that it runs even after a failure, and its result covers data still
  // buffered.
  ok = std::fclose(out.release()) == 0 && ok;
  if (!ok) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"message file open failed");
    tvlx::platform::delete_file(path);
    return {};
  }
  return path;
}

void TVLX_PIG::deleteDumpFiles(const std::string& file_path) {
  const size_t slash = file_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file_path.substr(0, slash);
  const auto found = tvlx::platform::find_files(folder, "*.dmp");
  if (!found) return;
  for (const auto& f : *found) {
    if (f.regular) tvlx::platform::delete_file(folder + "/" + f.name);
  }
}
