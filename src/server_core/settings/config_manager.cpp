/*
 * Keeps the program's settings in a property tree in the global context and mirrors them to an ini
 * file in the program folder. Init loads that file, or sets an unreadable one aside and starts
 * empty, and records the path only afterwards. Saves do nothing while the path is empty, so init
 * must succeed before a setter's value can reach the file. The tree helpers and the functions
 * ending in _locked expect the caller to hold the settings lock. A save renders the tree to text
 * under that lock and hands the text to the saver.
 */
#include "server_core/settings/config_manager.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/uuid/entropy_error.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <charconv>
#include <climits>
#include <sstream>

#include "common/text/text.h"
#include "platform/files/file_io.h"
#include "platform/files/module_path.h"
#include "platform/security/random.h"
#include "common/log/logger.h"
#include "server_core/core/global_context.h"
#include "server_core/settings/config_saver.h"
#include "server_core/settings/network_key_text.h"

namespace pt = boost::property_tree;

namespace {

constexpr char kFileName[] = "configuration.ini";
// A settings file is a few hundred bytes; anything this large is not ours.
constexpr size_t kMaxFileSize = 1u << 20;
constexpr uint16_t kCachedAppType = 1;
// Unreadable files kept beside the settings: ".bak", then ".bak.2" and on.
constexpr int kMaxBackups = 10;

// The dot splits section from key, so each of these is a line in the [common] section.
constexpr char kCacheTarget[] = "common.tavolina_target";
constexpr char kKey[] = "common.tavolina_key";
constexpr char kCloneModeChecked[] = "common.clone_mode_checked";
constexpr char kDuplicationMode[] = "common.duplication_mode";
constexpr char kServerUuid[] = "common.server_uuid";
constexpr char kAutoStart[] = "common.auto_start";

pt::ptree& tree() { return GLOBAL_CONTEXT.config; }

std::optional<std::string> get_text(const char* path) {
  auto value = tree().get_optional<std::string>(path);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<long long> get_integer(const char* path) {
  const auto text = get_text(path);
  if (!text) return std::nullopt;
  return tvlx_server_core_config_parse_integer(*text);
}

// Out-of-range numbers count as absent instead of wrapping: "-1" and "4294967296" both give
// nullopt.
std::optional<uint32_t> get_u32(const char* path) {
  const auto value = get_integer(path);
  if (!value || *value < 0 || *value > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// The raw file for the log, with the stored key's value left out.
std::string contents_for_log(const std::string& raw) {
  std::istringstream in(raw);
  std::string out;
  std::string line;
  // The line cap bounds how much of a damaged file goes into the log.
  for (int lines = 0; lines < 10000 && std::getline(in, line); ++lines) {
    const auto start = line.find_first_not_of(" \t");
    // 12 is the length of "tavolina_key", so a longer key beginning with that text is masked too,
    // while "tavolina_target" differs within those characters and is logged in full.
    if (start != std::string::npos && line.compare(start, 12, "tavolina_key") == 0) {
      line = line.substr(0, start) + "tavolina_key=...";
    }
    out += line;
    out += '\n';
  }
  return out;
}

// A value written as a plain number is an older stored key; it is sealed
// before it reaches the file again.
void protect_plain_key_locked() {
  // Only text that parses whole as a 32-bit number counts as plain; other text is left as it
  // stands. The 0 that get_key puts in for a missing key is plain as well, so it goes through
  // sealing at the next save.
  const auto value = get_integer(kKey);
  if (!value || *value < 0 || *value > 0xFFFFFFFFll) return;
  if (const auto sealed = tvlx_server_core_protect_key(static_cast<uint32_t>(*value))) {
    tree().put(kKey, *sealed);
  }
}

// Only one app type has a cached target and key; `format` names the operation.
bool cached_app_type(uint16_t client_app_type, const char* function, const wchar_t* format) {
  if (client_app_type == kCachedAppType) return true;
  TVLX_LOG_AS(function, LOG_LEVEL_WARN, LOG_TYPE_GENERAL, format, client_app_type);
  return false;
}

constexpr wchar_t kGetUnknownAppType[] = L"get matching key error - unknown client app type: %d";
constexpr wchar_t kSetUnknownAppType[] = L"set matching key error - unknown client app type: %d";

// Moves the unreadable file aside under the first backup name not yet
// taken, so an earlier backup is never replaced.
bool keep_unreadable_file(const std::string& path) {
  for (int n = 1; n <= kMaxBackups; ++n) {
    // n = 1 gives "configuration.ini.bak" and n = 2 gives "configuration.ini.bak.2", up to
    // ".bak.10".
    const std::string backup = path + ".bak" + (n == 1 ? "" : "." + std::to_string(n));
    if (tvlx::platform::move_file_no_replace(path, backup)) return true;
  }
  return false;
}

std::string new_server_uuid() {
  boost::uuids::uuid id{};
  // Without random bytes no uuid is made: the exception leaves the server uuid getter before it
  // has changed the tree.
  if (!tvlx::platform::random_bytes(id.data, sizeof(id.data))) {
    throw boost::uuids::entropy_error(errno, "random_bytes");
  }
  // Only the marker bits are overwritten, the rest stays random: 0xAB in byte 6 becomes 0x4B, and
  // 0xFF in byte 8 becomes 0xBF.
  id.data[6] = static_cast<uint8_t>((id.data[6] & 0x0F) | 0x40);  // version 4
  id.data[8] = static_cast<uint8_t>((id.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return boost::uuids::to_string(id);
}

}  // namespace

// The mutex is created on first use, so it does not depend on the order of static initialisation.
// It is not recursive: code that already holds it must call tvlx_server_core_config_save_locked,
// since tvlx_server_core_config_save would block.
boost::mutex& tvlx_server_core_config_lock() {
  static boost::mutex lock;
  return lock;
}

std::optional<long long> tvlx_server_core_config_parse_integer(const std::string& text) {
  long long value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto result = std::from_chars(first, last, value);
  // The whole text must be the number: "12" and "-12" pass, while "12x", " 12", "+12", empty text
  // and values too big for long long give nullopt.
  if (text.empty() || result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

bool tvlx_server_core_config_save_locked() {
  const std::string& path = GLOBAL_CONTEXT.config_file_path;
  if (path.empty()) return false;
  protect_plain_key_locked();
  std::ostringstream out;
  try {
    // Rendering into memory first means that a tree the ini format cannot hold fails here, before
    // the file is touched.
    pt::write_ini(out, tree());
  } catch (const pt::ptree_error& e) {
    TVLX_LOG_AS("tvlx_server_core_config_save", LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
                L"failed to write configuration file. ec: %S", e.what());
    return false;
  }
  // The text is taken under the settings lock; the write (and its fsync)
  // happens on the saver's worker while the core runs.
  return tvlx_server_core_config_saver_write(path, out.str());
}

bool tvlx_server_core_config_save() {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  return tvlx_server_core_config_save_locked();
}

// Returns -1 when an unreadable file can be neither moved aside nor replaced. The path then stays
// empty, so later saves return false and leave the file alone.
int tvlx_server_core_config_manager_init() {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  const std::string path = tvlx::platform::program_folder() + "/" + kFileName;
  // Set once the file is loaded: settings that were not loaded are never saved.
  GLOBAL_CONTEXT.config_file_path.clear();
  tree().clear();

  if (tvlx::platform::file_status(path) != tvlx::platform::FileStatus::Found) {
    TVLX_LOG(LOG_LEVEL_TRACE, LOG_TYPE_GENERAL, L"ini file not found, create one");
    // An empty file loads as an empty tree, so a first run continues through the same steps as any
    // other.
    tvlx::platform::truncate_file(path);
  }

  std::string read_error;
  const auto raw = tvlx::platform::read_file(path, kMaxFileSize, &read_error);
  try {
    // A failed read is thrown as a parser error so that the handler below treats it like a
    // malformed file.
    if (!raw) throw pt::ini_parser_error(read_error, path, 0);
    std::istringstream in(*raw);
    pt::read_ini(in, tree());
  } catch (const pt::ptree_error& e) {
    tree().clear();
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L".ini contents ==>\n%S",
             raw ? contents_for_log(*raw).c_str() : "");
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL,
             L"failed to read configuration file. ec: %S. try reinit .ini", e.what());
    // The unreadable file is kept for the user; a new one starts from the defaults.
    if (!keep_unreadable_file(path) || !tvlx::platform::truncate_file(path)) {
      TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"failed to reinit .ini");
      return -1;
    }
  }

  GLOBAL_CONTEXT.config_file_path = path;
  // A missing or non-numeric value becomes 0; an existing number is kept.
  if (!get_integer(kCloneModeChecked)) tree().put(kCloneModeChecked, 0);
  tvlx_server_core_config_save_locked();
  return 0;
}

void tvlx_server_core_config_manager_cleanup() {
  // Queued saves are written first; this last one is written at once.
  tvlx_server_core_config_saver_stop();
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  if (!GLOBAL_CONTEXT.config_file_path.empty()) tvlx_server_core_config_save_locked();
}

uint32_t tvlx_server_core_config_manager_get_cache_target(uint16_t client_app_type) {
  if (!cached_app_type(client_app_type, __func__, kGetUnknownAppType)) return 0;
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  if (const auto address = get_u32(kCacheTarget)) {
    TVLX_LOG(LOG_LEVEL_VERB, LOG_TYPE_GENERAL, L"get cache target app type : %d, address : %d",
             client_app_type, *address);
    return *address;
  }
  // The default goes into the tree only and reaches the file with the next save.
  tree().put(kCacheTarget, 0);
  return 0;
}

void tvlx_server_core_config_manager_set_cache_target(uint16_t client_app_type, uint32_t address) {
  TVLX_LOG(LOG_LEVEL_INFO, LOG_TYPE_DEVICE, L"save cache target app type : %d, address : %d",
           client_app_type, address);
  if (!cached_app_type(client_app_type, __func__, kSetUnknownAppType)) return;
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  tree().put(kCacheTarget, address);
  tvlx_server_core_config_save_locked();
}

uint32_t tvlx_server_core_config_manager_get_key(uint16_t client_app_type) {
  if (!cached_app_type(client_app_type, __func__, kGetUnknownAppType)) return 0;
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  // A plain number is tried before unsealing, so keys stored in the older form still work. A
  // result of 0 can mean a stored zero, no usable key or an unknown app type.
  if (const auto plain = get_u32(kKey)) return *plain;
  if (const auto text = get_text(kKey)) {
    if (const auto key = tvlx_server_core_unprotect_key(*text)) return *key;
  }
  tree().put(kKey, 0);
  return 0;
}

void tvlx_server_core_config_manager_set_key(uint16_t client_app_type, uint32_t key) {
  if (!cached_app_type(client_app_type, __func__, kSetUnknownAppType)) return;
  // Sealing comes before the lock and before any change to the tree, so a failure leaves the
  // previously stored key in place.
  const auto sealed = tvlx_server_core_protect_key(key);
  if (!sealed) {
    TVLX_LOG(LOG_LEVEL_WARN, LOG_TYPE_GENERAL, L"failed to protect the network key, not stored");
    return;
  }
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  tree().put(kKey, *sealed);
  tvlx_server_core_config_save_locked();
}

std::optional<int> tvlx_server_core_config_manager_get_clone_mode_checked() {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  const auto value = get_integer(kCloneModeChecked);
  // The stored number may be wider than int: 2147483648 parses but gives nullopt here, and the
  // default of 0 does not replace it because it is a valid integer.
  if (!value || *value < INT_MIN || *value > INT_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

void tvlx_server_core_config_manager_set_clone_mode_checked(int checked) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  tree().put(kCloneModeChecked, checked);
  tvlx_server_core_config_save_locked();
}

void tvlx_server_core_config_manager_init_clone_mode_checked() {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  if (!get_integer(kCloneModeChecked)) tree().put(kCloneModeChecked, 0);
}

std::string tvlx_server_core_config_manager_get_duplication_mode() {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  const auto mode = get_text(kDuplicationMode);
  if (!mode) {
    tree().put(kDuplicationMode, "auto");
    tvlx_server_core_config_save_locked();
    return "auto";
  }
  // Anything but the exact text "dxgi" is reported as "auto", "DXGI" included, and the stored text
  // is not rewritten.
  return *mode == "dxgi" ? "dxgi" : "auto";
}

std::u16string tvlx_server_core_config_manager_get_server_uuid() {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  if (const auto uuid = get_text(kServerUuid)) return tvlx::text::utf8_to_utf16_lossy(*uuid);
  // The lock is held from the lookup to the save, so two first callers cannot make different
  // uuids; later calls return the stored one.
  const std::string uuid = new_server_uuid();
  tree().put(kServerUuid, uuid);
  tvlx_server_core_config_save_locked();
  return tvlx::text::utf8_to_utf16(uuid);
}

void tvlx_server_core_config_manager_set_auto_start(uint16_t auto_start) {
  boost::lock_guard<boost::mutex> guard(tvlx_server_core_config_lock());
  // Only the stored setting changes here; nothing is registered with the system.
  tree().put(kAutoStart, auto_start);
  tvlx_server_core_config_save_locked();
}
