// Whole-file reads and writes for settings and similar small files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvlx::platform {

enum class FileStatus { Found, NotFound, Error };

// Whether something exists at `path` (a folder counts as found).
FileStatus file_status(const std::string& path, std::string* error = nullptr);

// The file's bytes; nothing when it cannot be read or is larger than
// `max_size` (error then says why).
std::optional<std::string> read_file(const std::string& path, size_t max_size,
                                     std::string* error = nullptr);

// Creates the file, or empties it when it exists.
bool truncate_file(const std::string& path, std::string* error = nullptr);

// Writes `data` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so a reader (or a crash) sees either the old file
// or the new one whole.
bool write_file_atomically(const std::string& path, std::string_view data,
                           std::string* error = nullptr);

// Renames `from` to `to`, replacing `to`.
bool rename_file(const std::string& from, const std::string& to, std::string* error = nullptr);

// DeleteFile: removes a file (never a folder). `error` gets the Windows
// error code on failure (2 missing, 5 refused).
bool delete_file(const std::string& path, uint32_t* error = nullptr);

// MoveFile without replacing: fails when `to` exists.
bool move_file_no_replace(const std::string& from, const std::string& to, uint32_t* error = nullptr);

}  // namespace tvlx::platform
