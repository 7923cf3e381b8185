/*
 * Keeps integer settings in an INI file below the user's local application data. Both functions
 * work out the path and open the file anew on each call, so no state is held between them.
 */
#include "agent/ui/app_profile.h"

#include <QSettings>

#include "common/log/logger.h"
#include "platform/files/known_folders.h"

namespace tvlx::agent {
namespace {

constexpr const char* kProfileFolder = "/Tavolinex";
constexpr const char* kProfileFile = "/Tavolinex_agent.ini";

std::optional<QString> profile_path() {
  std::optional<std::string> folder = platform::known_folder_path(platform::KnownFolder::LocalAppData);
  if (!folder) return std::nullopt;
  return QString::fromStdString(*folder + kProfileFolder + kProfileFile);
}

}  // namespace

int GetProfileInt(const std::string& key, int fallback) {
  std::optional<QString> path = profile_path();
  if (!path) return fallback;
  QSettings settings(*path, QSettings::IniFormat);
  bool ok = false;
  // A missing key yields an invalid value, which fails the conversion just as text does; a stored
  // 0 converts and is returned as 0.
  int value = settings.value(QString::fromStdString(key)).toInt(&ok);
  return ok ? value : fallback;
}

bool WriteProfileInt(const std::string& key, int value) {
  std::optional<std::string> folder = platform::known_folder_path(platform::KnownFolder::LocalAppData);
  std::optional<QString> path = profile_path();
  if (!folder || !path || !platform::create_directories(*folder + kProfileFolder)) return false;
  QSettings settings(*path, QSettings::IniFormat);
  settings.setValue(QString::fromStdString(key), value);
  // Writes are otherwise deferred; sync forces this one out, so that status() can report a failure
  // to the caller.
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_UI, L"profile value %S not written", key.c_str());
    return false;
  }
  return true;
}

}  // namespace tvlx::agent
