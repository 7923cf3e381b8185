/*
 * Resolves a known folder by trying sources from most to least specific: an override set in the
 * process, the folder's own variable, the XDG or temp variable, a path under HOME, a fixed path.
 * Lookup creates nothing; create_directories is a separate step for the caller.
 */
#include "platform/files/known_folders.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/devices/host_paths.h"

namespace tvlx::platform {
namespace {

// One row of sources for a folder; a null field skips that step.
struct Entry {
  const char* env_override;
  const char* xdg;
  const char* home_relative;
  const char* fixed;
};

// Indexed by KnownFolder.
constexpr std::array<Entry, 5> kFolders{{
    {"TVLX_FOLDER_LOCALAPPDATA", "XDG_DATA_HOME", ".local/share", nullptr},
    {"TVLX_FOLDER_ROAMINGAPPDATA", "XDG_CONFIG_HOME", ".config", nullptr},
    {"TVLX_FOLDER_PROGRAMDATA", nullptr, nullptr, "/var/lib"},
    {"TVLX_FOLDER_TEMP", "TMPDIR", nullptr, "/tmp"},
    {"TVLX_FOLDER_WINDOWS", nullptr, nullptr, nullptr},
}};

constinit std::mutex g_lock;
// Guarded by g_lock for both reading and writing.
constinit std::array<std::optional<std::string>, 5> g_overrides;

std::optional<std::string> non_empty_env(const char* name) {
  // Accepts null so that empty table fields can be passed straight in.
  if (name == nullptr) return std::nullopt;
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string> known_folder_path(KnownFolder folder) {
  const auto index = static_cast<size_t>(folder);
  {
    std::lock_guard lock(g_lock);
    // The copy is made while the lock is still held. An override wins even when it is an empty
    // string.
    if (g_overrides[index]) return g_overrides[index];
  }
  const Entry& e = kFolders[index];
  if (auto v = non_empty_env(e.env_override)) return v;
  if (auto v = non_empty_env(e.xdg)) return v;
  if (e.home_relative != nullptr) {
    // With HOME=/home/u and no variables set, the first row gives /home/u/.local/share; without
    // HOME it gives nothing.
    if (auto home = non_empty_env("HOME")) return *home + "/" + e.home_relative;
  }
  if (e.fixed != nullptr) return std::string(e.fixed);
  // The system folder belongs to the simulated system the drivers run under.
  if (folder == KnownFolder::Windows) return host_root() + "/windows";
  return std::nullopt;
}

void set_known_folder_override(KnownFolder folder, std::optional<std::string> path) {
  std::lock_guard lock(g_lock);
  // Passing nullopt removes the override and brings back the normal lookup.
  g_overrides[static_cast<size_t>(folder)] = std::move(path);
}

bool create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The final state decides, not the creation call: an existing folder counts as success, a plain
  // file at the path as failure.
  return std::filesystem::is_directory(path, ec);
}

}  // namespace tvlx::platform
