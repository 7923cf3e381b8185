// Where the log collector works: the target folder in the temporary folder
// (a private folder of this user, shared with the agent), its archive names,
// the temporary archive, and the source folders.
#pragma once

#include <string>

#include "platform/process/process_info.h"

// The fixed first part of every temporary archive's name.
inline constexpr char LOG_COLLECTOR_TEMP_PREFIX[] = "AD15DA2A-E037-4FEA-8033-95789F31F966";

// The temporary folder, ending with '/'.
std::string GetTempFolder();
// The temporary folder + "Tavolinex_tmp_target/".
std::string GetTargetFolder();
// "<folder>/Halvorn/Tavolinex" of each known folder; empty when it cannot be named.
std::string GetProgramDataPath();
std::string GetLocalAppDataPath();
// "<Windows folder>/inf"
std::string GetWindowsPath();

// Deletes the collector's own archives in the target folder: regular files
// named "Tavolinex_" + a UUID or a date-and-time name + ".zip". Nothing goes
// unless the target folder is a private folder of this user.
void DeleteOldArchives();
// Deletes the collector's own temporary archives in the target folder, on
// the same condition.
void DeleteStaleTempFiles();

// Target folder + prefix + "." + yyyyMMddhhmmss + milliseconds + ".tmp":
// inside the private folder, where nobody else can plant or read a file.
std::string MakeTempArchivePath(const tvlx::platform::LocalTime& now);
// Creates the target folder and names the output; empty when the folder
// cannot be made (or is not a folder of this user).
std::string MakeArchivePath();
// Target folder + "Tavolinex_" + yyyyMMdd + "_" + hhmmss + ".zip".
std::string MakeFallbackArchivePath(const tvlx::platform::LocalTime& now);
// Whether a file name is one the collector gives its archives.
bool IsOwnArchiveName(const std::string& name);
bool IsOwnTempArchiveName(const std::string& name);
