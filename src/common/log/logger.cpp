/*
 * Formats log calls into text lines, shows each on the debug output in the calling thread, and
 * queues it for a worker thread that appends it to the log file. The queued job looks the path up
 * when it runs, and chooses a default under the local application data folder if none is set. Two
 * locks split the shared state: one guards the path buffer, the other the logger pointer. The
 * worker takes only the path lock, so a release can hold the logger lock while it waits for queued
 * lines.
 */
#include "common/log/logger.h"

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <mutex>

#include "common/log/file_logger.h"
#include "common/log/log_format.h"
#include "common/text/text.h"
#include "platform/system/debug_output.h"
#include "platform/process/process_info.h"

namespace {

// Build-time settings of the facility.
constexpr unsigned kLevelThreshold = LOG_LEVEL_INFO;
constexpr unsigned kTypeMask = 0xFFFFFFFFu;
constexpr bool kFileOutput = true;
// Counted in wide characters. A path has at most 1023 of them, each no more than four UTF-8 bytes,
// so 4092 bytes plus the terminator fit the 4096-byte g_path.
constexpr size_t kMaxPathChars = 1024;

constexpr char kMakerFolder[] = "Halvorn/Tavolinex";

// constinit: a module's load-time entry sets the path and logs before the
// dynamic initialisers of this file would run.
constinit std::mutex g_path_lock;
// A plain buffer, as std::string cannot be constant-initialised everywhere.
constinit char g_path[kMaxPathChars * 4] = {};

// Held while posting and while releasing, so a line posted before a release
// is always written before the release returns.
constinit std::mutex g_logger_lock;
constinit std::shared_ptr<HNFileLogger> g_logger;

const wchar_t* level_name(int level) {
  static const wchar_t* const names[] = {L"NONE", L"CRITICAL", L"ERROR", L"WARN",
                                         L"INFO", L"TRACE",    L"VERB"};
  return (level >= 0 && level <= LOG_LEVEL_VERB) ? names[level] : L"UNKNOWN";
}

// Types are single bits. A combination such as 3 matches no case and prints UNKNOWN.
const wchar_t* type_name(int type) {
  switch (type) {
    case LOG_TYPE_GENERAL: return L"GENERAL";
    case LOG_TYPE_SOCKET: return L"SOCKET";
    case LOG_TYPE_UI: return L"UI";
    case LOG_TYPE_USBMUX: return L"USBMUX";
    case LOG_TYPE_DEVICE: return L"DEVICE";
    case LOG_TYPE_DRIVER: return L"DRIVER";
    case LOG_TYPE_HID: return L"HID";
    case LOG_TYPE_XML: return L"XML";
    case LOG_TYPE_ADB: return L"ADB";
    default: return L"UNKNOWN";
  }
}

// Returns an empty string when the folder cannot be resolved or the path is too long; callers then
// leave the current path alone.
std::string build_path(tvlx::platform::KnownFolder folder, tvlx::platform::ModuleHandle module) {
  using namespace tvlx::platform;
  const auto base = known_folder_path(folder);
  if (!base) return {};
  const std::string dir = *base + "/" + kMakerFolder;
  create_directories(dir);
  const std::string program = file_name_of(program_path());
  std::string path = module != nullptr
                         ? dir + "/" + file_name_of(module_path(module)) + "_" + program + ".log"
                         : dir + "/" + program + ".log";
  if (tvlx::text::utf8_to_wide(path).size() >= kMaxPathChars) return {};
  return path;
}

void set_path(const std::string& path) {
  std::lock_guard lock(g_path_lock);
  // build_path keeps paths below kMaxPathChars characters, so this always fits.
  path.copy(g_path, sizeof(g_path) - 1);
  g_path[std::min(path.size(), sizeof(g_path) - 1)] = '\0';
}

// Runs on the logger's worker thread.
void log_write_line_to_file(const std::u16string& line) {
  std::string path = log_get_path();
  // The default is stored, so later lines reuse it. If it cannot be built, this line is dropped
  // and the next one tries again.
  if (path.empty()) {
    path = build_path(tvlx::platform::KnownFolder::LocalAppData, nullptr);
    if (path.empty()) return;
    set_path(path);
  }
  tvlx::log_file::write_line(path, line);
}

void post_line(std::u16string line) {
  std::lock_guard lock(g_logger_lock);
  if (!g_logger) g_logger = std::make_shared<HNFileLogger>();
  g_logger->post([line = std::move(line)] {
    try {
      log_write_line_to_file(line);
    } catch (...) {
      // Calling log_write here would need g_logger_lock, which log_release holds while it waits
      // for this thread.
      tvlx::platform::debug_output(L"exception raised\n");
    }
  });
}

}  // namespace

int log_write(int level, int type, const char* function, int line, const wchar_t* format, ...) {
  // The unsigned cast turns a negative level into a huge one, so it is dropped too. With the
  // threshold at 4, TRACE (5) and VERB (6) stop here before any formatting.
  if (static_cast<unsigned>(level) > kLevelThreshold ||
      (static_cast<unsigned>(type) & kTypeMask) != static_cast<unsigned>(type)) {
    return 0;
  }
  try {
    va_list args;
    va_start(args, format);
    const std::wstring message = tvlx::log_vformat(format, args);
    va_end(args);

    const auto t = tvlx::platform::local_time_now();
    // The message goes in as an argument, so percent signs in it are not interpreted a second
    // time. The ids are cast to int because %d reads an int.
    const std::wstring text = tvlx::log_format(
        L"[%04d-%02d-%02d %02d:%02d:%02d.%03d][%s:%s][%d:%d][%S:%d] %s\r\n", t.year, t.month, t.day,
        t.hour, t.minute, t.second, t.milliseconds, type_name(type), level_name(level),
        static_cast<int>(tvlx::platform::current_process_id()),
        static_cast<int>(tvlx::platform::current_thread_id()), function ? function : "", line,
        message.c_str());

    tvlx::platform::debug_output(text);
    if (kFileOutput) post_line(tvlx::text::wide_to_utf16(text));
  } catch (...) {
    tvlx::platform::debug_output(L"exception raised\n");
  }
  return 0;
}

void log_set_path(tvlx::platform::KnownFolder folder, tvlx::platform::ModuleHandle module) {
  try {
    const std::string path = build_path(folder, module);
    if (!path.empty()) set_path(path);
  } catch (...) {
    tvlx::platform::debug_output(L"exception raised\n");
  }
}

std::string log_get_path() {
  std::lock_guard lock(g_path_lock);
  return std::string(g_path);
}

std::wstring ansi_to_wstring(const char* text) {
  return text ? tvlx::text::utf8_to_wide(text) : std::wstring();
}

void log_release() {
  std::lock_guard lock(g_logger_lock);
  if (g_logger) {
    // Stopping under the lock keeps post_line from adding to a logger that is shutting down;
    // clearing the pointer makes it create a new one.
    g_logger->stop();
    g_logger.reset();
  }
}
