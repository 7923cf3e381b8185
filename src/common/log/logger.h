// The file logger shared by every user-mode deliverable. Each module that
// links it has its own logger: one worker thread that appends UTF-16 lines
// to two log files taking turns, 10 MiB each.
#pragma once

#include <string>

#include "platform/files/known_folders.h"
#include "platform/files/module_path.h"

enum : int {
  LOG_LEVEL_NONE = 0,
  LOG_LEVEL_CRITICAL = 1,
  LOG_LEVEL_ERROR = 2,
  LOG_LEVEL_WARN = 3,
  LOG_LEVEL_INFO = 4,
  LOG_LEVEL_TRACE = 5,
  LOG_LEVEL_VERB = 6,
};

enum : int {
  LOG_TYPE_GENERAL = 1,
  LOG_TYPE_SOCKET = 2,
  LOG_TYPE_UI = 4,
  LOG_TYPE_USBMUX = 8,
  LOG_TYPE_DEVICE = 16,
  LOG_TYPE_DRIVER = 32,
  LOG_TYPE_HID = 64,
  LOG_TYPE_XML = 128,
  LOG_TYPE_ADB = 256,
};

// Formats one line and hands it to the logger; never reports an error.
// `format` follows the Windows wide-printf rules (see log_format.h): %s is a
// wide string, %S and %hs a narrow UTF-8 string, %I64d a 64-bit integer.
int log_write(int level, int type, const char* function, int line, const wchar_t* format, ...);

// The log call of every deliverable: the caller's function name and line go
// with every line.
#define TVLX_LOG(level, type, ...) log_write(level, type, __func__, __LINE__, __VA_ARGS__)
// For helpers that log under the name of the operation they serve.
#define TVLX_LOG_AS(function, level, type, ...) log_write(level, type, function, __LINE__, __VA_ARGS__)

// Points this module's log at <folder>/Halvorn/Tavolinex/<module file>_<program file>.log
// (without a module: <program file>.log). An unresolvable folder keeps the old path.
void log_set_path(tvlx::platform::KnownFolder folder, tvlx::platform::ModuleHandle module);

// The path set last (empty until set). The files written are this path with
// "_0" or "_1" before its last dot.
std::string log_get_path();

// Narrow text of a system or library message (UTF-8 here) as wide text.
std::wstring ansi_to_wstring(const char* text);

// Stops this module's logger after its queued lines are written; the next
// line starts a new one. Must not be called on the logger's own thread.
void log_release();
