/*
 * Answers a fixed set of WMI properties from sysfs, the OS release file and the C library. Names
 * are lowered once and then compared with lower-case literals, so a new entry must be spelled in
 * lower case here. Whatever is unknown, unreadable or empty ends as nullopt.
 */
#include "platform/system/wmi_facts.h"

#include <sys/utsname.h>

#include <ctime>
#include <fstream>

#include "common/text/text.h"

namespace tvlx::platform {
namespace {

// Trailing spaces and carriage returns are trimmed, and a line left blank counts as no answer.
std::optional<std::string> first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::string> os_release(const std::string& key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // Matches at the start of the line and with the '=', so a key that is only part of a longer
    // one is not taken.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // Strips one pair of double quotes and leaves escapes inside as they are. The size check keeps
    // a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value does not end the search; a later line with the same key may still answer.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wmi_property(const std::string& class_name, const std::string& property) {
  const std::string cls = text::ascii_lower(class_name);
  const std::string prop = text::ascii_lower(property);
  if (cls == "win32_computersystemproduct") {
    if (prop == "name") return first_line("/sys/class/dmi/id/product_name");
    if (prop == "vendor") return first_line("/sys/class/dmi/id/sys_vendor");
    // Linux normally lets only root read this file, so an ordinary process gets nothing here.
    if (prop == "uuid") return first_line("/sys/class/dmi/id/product_uuid");
    return std::nullopt;
  }
  if (cls != "win32_operatingsystem") return std::nullopt;
  utsname names{};
  if (prop == "caption") return os_release("PRETTY_NAME");
  if (prop == "version") return os_release("VERSION_ID");
  if (prop == "buildnumber") {
    if (uname(&names) != 0) return std::nullopt;
    // The kernel's release string is returned whole, so the result need not be a plain number.
    return std::string(names.release);
  }
  if (prop == "osarchitecture") {
    if (uname(&names) != 0) return std::nullopt;
    const std::string machine = names.machine;
    if (machine == "x86_64" || machine == "aarch64") return std::string("64-bit");
    return std::string("32-bit");
  }
  if (prop == "currenttimezone") {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return std::nullopt;
    // tm_gmtoff is in seconds east of UTC and includes daylight saving time in force now: 19800
    // gives "330", -12600 gives "-210".
    return std::to_string(local.tm_gmtoff / 60);
  }
  return std::nullopt;
}

}  // namespace tvlx::platform
