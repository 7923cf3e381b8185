// A small zip archive writer: create an archive, add files (deflated or
// stored) and folders one by one, close it to write the central directory.
// Plain PKWARE zip without Zip64: sizes and offsets stay below 4 GiB and an
// archive holds at most 65535 entries. One thread uses an archive at a time.
#pragma once

#include <cstdint>
#include <optional>

constexpr uint32_t ZIP_OK = 0;
// The archive cannot be created, or the source cannot be opened or examined
// (also a source of 4 GiB or more, which the format cannot describe).
constexpr uint32_t ZIP_ERR_NOFILE = 0x200;
// Writing to the archive failed, or the archive is full (entry count or size).
constexpr uint32_t ZIP_ERR_WRITE = 0x400;
constexpr uint32_t ZIP_ERR_ARGS = 0x10000;    // null handle, empty entry name or no source
constexpr uint32_t ZIP_ERR_MODE = 0x80000;    // not a zip writer handle
constexpr uint32_t ZIP_ERR_SEEK = 0x2000000;  // a local header could not be rewritten in place

constexpr uint32_t ZIP_HANDLE_KIND_WRITER = 2;

// The largest source the format can describe; AddZipEntry refuses a larger
// one with ZIP_ERR_NOFILE.
constexpr uint64_t ZIP_MAX_SOURCE_BYTES = 0xFFFFFFFF;

struct ZipWriter;

// What an HZIP points to; `kind` tells a writer handle from any other.
struct ZipHandleRecord {
  uint32_t kind;
  ZipWriter* writer;
};
using HZIP = ZipHandleRecord*;

// Creates or truncates the archive file. Null when it cannot be created.
// Entries are never encrypted, so a password is refused (null result) rather
// than silently ignored.
HZIP CreateZipArchive(const char* path, const char* password);
// The same for an archive file that must not exist yet: created without
// following a link and readable by this user only (mode 0600).
HZIP CreateNewZipArchive(const char* path);

// Adds the file at `source_path` (UTF-8) under `name_in_zip` (UTF-8, at most
// 259 characters kept, '\' becomes '/'). A source that cannot be opened fails
// only this entry; after ZIP_ERR_WRITE or ZIP_ERR_SEEK the archive is
// unreliable and CloseZipArchive reports a failure too.
uint32_t AddZipEntry(HZIP zip, const char* name_in_zip, const char* source_path);

// Adds a folder entry ("/" is appended when missing) dated `unix_time`
// (seconds since 1970 UTC), or now when none is given.
uint32_t AddZipFolder(HZIP zip, const char* name_in_zip,
                      std::optional<int64_t> unix_time = std::nullopt);

// Writes the central directory and the end record, closes the file and frees
// the handle whatever the result. ZIP_OK only when every step of the archive's
// life succeeded.
uint32_t CloseZipArchive(HZIP zip);
