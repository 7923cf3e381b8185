#include "common/zip/zip.h"

#include <zlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/zip/zip_deflate.h"
#include "common/zip/zip_entry_fields.h"
#include "common/zip/zip_records.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_info.h"

using tvlx::platform::FileHandle;
using namespace tvlx::zip;

struct ZipWriter {
  FileHandle file;
  uint64_t offset = 0;  // where the next byte of the archive goes
  bool directory_written = false;
  // The first write or seek failure: the content is unreliable from then on.
  uint32_t failure = ZIP_OK;
  std::vector<ZipEntry> entries;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(0x4000);
  std::unique_ptr<Deflater> deflater;  // made for the first deflated entry
};

namespace {

// A folder: drwxr-xr-x, so that unzip keeps it, and the directory attribute.
constexpr uint32_t kFolderAttributes = 0040755u << 16 | tvlx::platform::kFileAttributeDirectory;

ZipWriter* writer_of(HZIP zip, uint32_t& error) {
  if (zip == nullptr) {
    error = ZIP_ERR_ARGS;
  } else if (zip->kind != ZIP_HANDLE_KIND_WRITER || zip->writer == nullptr) {
    error = ZIP_ERR_MODE;
  } else {
    return zip->writer;
  }
  return nullptr;
}

uint32_t fail(ZipWriter& w, uint32_t code) {
  if (w.failure == ZIP_OK) w.failure = code;
  return code;
}

// Appends at the end; the offset follows what really reached the file, so
// later offsets stay true even after a short write.
bool append(ZipWriter& w, const void* data, size_t size) {
  const size_t written = w.file.write(data, size);
  w.offset += written;
  return written == size;
}

// Entry data must end where a 32-bit offset can still point.
bool append_entry_bytes(ZipWriter& w, const void* data, size_t size) {
  return w.offset + size <= kMaxOffset && append(w, data, size);
}

enum class DataStatus { ok, read_failed, write_failed };

// Copies or deflates the source after the local header, filling in the CRC
// and both sizes.
DataStatus write_data(ZipWriter& w, FileHandle& source, ZipEntry& entry) {
  const bool deflate = entry.method == kMethodDeflate;
  if (deflate) {
    if (!w.deflater) w.deflater = std::make_unique<Deflater>();
    if (!w.deflater->start()) return DataStatus::write_failed;
  }
  uint64_t in = 0;
  uint64_t out = 0;
  uLong crc = crc32(0, nullptr, 0);
  const DeflateSink sink = [&](const unsigned char* data, size_t size) {
    out += size;
    return append_entry_bytes(w, data, size);
  };
  for (;;) {
    const int64_t n = source.read(w.buffer.data(), w.buffer.size());
    if (n < 0) return DataStatus::read_failed;
    in += static_cast<uint64_t>(n);
    // A source that grew past what the header can count.
    if (in > kMaxOffset) return DataStatus::write_failed;
    const auto size = static_cast<size_t>(n);
    crc = crc32(crc, w.buffer.data(), static_cast<uInt>(size));
    const bool last = size == 0;
    if (deflate) {
      if (!w.deflater->compress(w.buffer.data(), size, last, sink)) return DataStatus::write_failed;
    } else if (size > 0 && !sink(w.buffer.data(), size)) {
      return DataStatus::write_failed;
    }
    if (last) break;
  }
  entry.crc32 = static_cast<uint32_t>(crc);
  entry.uncompressed_size = static_cast<uint32_t>(in);
  entry.compressed_size = static_cast<uint32_t>(out);
  return DataStatus::ok;
}

// Puts the final CRC and sizes into the local header, then returns to the end.
uint32_t rewrite_local_header(ZipWriter& w, const ZipEntry& entry) {
  const uint64_t end = w.offset;
  if (!w.file.seek(entry.local_header_offset)) return fail(w, ZIP_ERR_SEEK);
  const std::string header = local_header_bytes(entry);
  const bool written = w.file.write(header.data(), header.size()) == header.size();
  if (!w.file.seek(end)) return fail(w, ZIP_ERR_SEEK);
  return written ? ZIP_OK : fail(w, ZIP_ERR_WRITE);
}

// Writes one entry at the end of the archive and lists it for the central
// directory. Without a source the header already holds the final values.
uint32_t write_entry(ZipWriter& w, ZipEntry entry, FileHandle* source) {
  // The end record counts entries in 16 bits.
  if (w.entries.size() >= kMaxEntries) return fail(w, ZIP_ERR_WRITE);
  entry.local_header_offset = static_cast<uint32_t>(w.offset);
  const std::string header = local_header_bytes(entry);
  if (!append_entry_bytes(w, header.data(), header.size())) return fail(w, ZIP_ERR_WRITE);
  if (source != nullptr) {
    switch (write_data(w, *source, entry)) {
      case DataStatus::ok:
        break;
      case DataStatus::read_failed:
        // Nothing lists the partial entry, so the archive stays readable.
        return ZIP_ERR_NOFILE;
      case DataStatus::write_failed:
        return fail(w, ZIP_ERR_WRITE);
    }
    if (const uint32_t rc = rewrite_local_header(w, entry); rc != ZIP_OK) return rc;
  }
  w.entries.push_back(std::move(entry));
  return ZIP_OK;
}

// What every entry starts with: a writer handle and a name that is left
// after trimming.
uint32_t start_entry(HZIP zip, const char* name_in_zip, ZipWriter*& writer, ZipEntry& entry) {
  uint32_t error = ZIP_OK;
  writer = writer_of(zip, error);
  if (writer == nullptr) return error;
  if (name_in_zip == nullptr) return ZIP_ERR_ARGS;
  entry.name = entry_name(name_in_zip);
  return entry.name.empty() ? ZIP_ERR_ARGS : ZIP_OK;
}

int64_t unix_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

void set_times(ZipEntry& entry, int64_t modified, int64_t accessed, int64_t created) {
  const DosDateTime dos = dos_date_time(modified);
  entry.dos_date = dos.date;
  entry.dos_time = dos.time;
  entry.modified = extra_time(modified);
  entry.accessed = extra_time(accessed);
  entry.created = extra_time(created);
}

}  // namespace

namespace {

HZIP writer_on(FileHandle file) {
  if (!file.valid()) return nullptr;
  auto writer = std::make_unique<ZipWriter>();
  writer->file = std::move(file);
  return new ZipHandleRecord{ZIP_HANDLE_KIND_WRITER, writer.release()};
}

}  // namespace

HZIP CreateZipArchive(const char* path, const char* password) {
  if (path == nullptr || *path == '\0') return nullptr;
  if (password != nullptr && *password != '\0') return nullptr;
  return writer_on(FileHandle::create_always(path));
}

HZIP CreateNewZipArchive(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  return writer_on(FileHandle::create_new_private(path));
}

uint32_t AddZipEntry(HZIP zip, const char* name_in_zip, const char* source_path) {
  ZipWriter* w = nullptr;
  ZipEntry entry;
  if (const uint32_t rc = start_entry(zip, name_in_zip, w, entry); rc != ZIP_OK) return rc;
  entry.method = method_for_name(entry.name);
  entry.flags = entry.method == kMethodDeflate ? kFlagsDeflateMaximum : 0;
  if (source_path == nullptr || *source_path == '\0') return ZIP_ERR_ARGS;

  FileHandle source = FileHandle::open_read(source_path);
  if (!source.valid()) return ZIP_ERR_NOFILE;
  const auto info = tvlx::platform::file_info(source);
  if (!info || info->is_directory || info->size > ZIP_MAX_SOURCE_BYTES) return ZIP_ERR_NOFILE;
  entry.external_attributes = external_attributes(*info, is_executable_image(source, info->size));
  set_times(entry, info->last_write_time, info->last_access_time, info->creation_time);
  entry.uncompressed_size = static_cast<uint32_t>(info->size);
  return write_entry(*w, std::move(entry), &source);
}

uint32_t AddZipFolder(HZIP zip, const char* name_in_zip, std::optional<int64_t> unix_time) {
  ZipWriter* w = nullptr;
  ZipEntry entry;
  if (const uint32_t rc = start_entry(zip, name_in_zip, w, entry); rc != ZIP_OK) return rc;
  if (entry.name.back() != '/') entry.name += '/';
  entry.external_attributes = kFolderAttributes;
  const int64_t time = unix_time ? *unix_time : unix_time_now();
  set_times(entry, time, time, time);
  return write_entry(*w, std::move(entry), nullptr);
}

uint32_t CloseZipArchive(HZIP zip) {
  uint32_t error = ZIP_OK;
  ZipWriter* raw = writer_of(zip, error);
  if (raw == nullptr) return error;
  const std::unique_ptr<ZipHandleRecord> handle(zip);
  const std::unique_ptr<ZipWriter> w(raw);

  // An earlier failure still lets the directory be written: what is there
  // may be saved, but the archive is never reported good.
  uint32_t result = w->failure;
  if (!w->directory_written) {
    const uint64_t directory_offset = w->offset;
    bool written = true;
    for (const ZipEntry& entry : w->entries) {
      const std::string record = central_record_bytes(entry);
      if (!(written = append(*w, record.data(), record.size()))) break;
    }
    if (written) {
      const std::string end = end_record_bytes(static_cast<uint16_t>(w->entries.size()),
                                               static_cast<uint32_t>(w->offset - directory_offset),
                                               static_cast<uint32_t>(directory_offset));
      written = append(*w, end.data(), end.size());
    }
    w->directory_written = true;
    if (!written && result == ZIP_OK) result = ZIP_ERR_WRITE;
  }
  if (!w->file.close() && result == ZIP_OK) result = ZIP_ERR_WRITE;
  return result;
}
