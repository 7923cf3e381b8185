/*
 * Keeps each scheduled task as a small text file of key=value lines and reads it back.
 * Registration checks the name and every text value first, then the caller's rights, then whether
 * the task exists, so a refused request leaves the store untouched. Writing and reading share one
 * line format, so a key added on one side needs its counterpart on the other. No state is held in
 * memory: each call goes to the file again.
 */
#include "platform/system/task_store.h"

#include <unistd.h>

#include <sstream>

#include "platform/devices/host_paths.h"
#include "platform/files/file_io.h"
#include "platform/files/known_folders.h"

namespace tvlx::platform {
namespace {

constexpr size_t kMaxTaskFile = 1u << 20;

// The name becomes a single path component, so separators of either kind are refused. The size is
// counted in bytes, before path_of adds the five of ".task".
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 238) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\n' || c == '\0') return false;
  }
  return name != "." && name != "..";
}

// A line break inside a value would start a new line in the file. A user_id of "u\naction_path=x"
// would come back as a second action_path and replace the real one.
bool valid_value(const std::string& v) { return v.find('\n') == std::string::npos && v.find('\r') == std::string::npos; }

std::string path_of(const std::string& name) { return task_store_folder() + "/" + name + ".task"; }

std::string serialise(const ScheduledTask& t) {
  std::ostringstream out;
  // The flags stream as 0 or 1, and parse takes exactly "1" as true.
  out << "author=" << t.author << "\n"
      << "run_level_highest=" << t.run_level_highest << "\n"
      << "start_when_available=" << t.start_when_available << "\n"
      << "disallow_start_if_on_batteries=" << t.disallow_start_if_on_batteries << "\n"
      << "stop_if_going_on_batteries=" << t.stop_if_going_on_batteries << "\n"
      << "execution_time_limit=" << t.execution_time_limit << "\n"
      << "action_path=" << t.action_path << "\n";
  for (const LogonTrigger& trigger : t.triggers) out << "trigger=" << trigger.id << "\t" << trigger.user_id << "\n";
  return out.str();
}

ScheduledTask parse(const std::string& text) {
  ScheduledTask t;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' separates, so "action_path=/opt/a=b" yields the value "/opt/a=b". A key
    // missing from the file leaves the default of ScheduledTask, such as "PT72H"; a repeated key
    // takes its last value, while triggers accumulate.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string v = line.substr(eq + 1);
    if (key == "author") t.author = v;
    if (key == "run_level_highest") t.run_level_highest = v == "1";
    if (key == "start_when_available") t.start_when_available = v == "1";
    if (key == "disallow_start_if_on_batteries") t.disallow_start_if_on_batteries = v == "1";
    if (key == "stop_if_going_on_batteries") t.stop_if_going_on_batteries = v == "1";
    if (key == "execution_time_limit") t.execution_time_limit = v;
    if (key == "action_path") t.action_path = v;
    if (key == "trigger") {
      // The first tab ends the id, which is why task_register refuses a tab in an id but not in a
      // user_id.
      size_t tab = v.find('\t');
      if (tab != std::string::npos) t.triggers.push_back({v.substr(0, tab), v.substr(tab + 1)});
    }
  }
  return t;
}

}  // namespace

std::string task_store_folder() { return host_root() + "/tasks"; }

int32_t task_get(const std::string& name, ScheduledTask* out) {
  if (!valid_name(name)) return kTaskInvalidArg;
  std::optional<std::string> text = read_file(path_of(name), kMaxTaskFile);
  // A file that cannot be read, for whatever reason, counts as a missing task, and *out stays as
  // it was.
  if (!text) return kTaskNotFound;
  if (out != nullptr) *out = parse(*text);
  return kTaskOk;
}

int32_t task_register(const std::string& name, const ScheduledTask& task, TaskRegistration how,
                      const std::string& group_sid) {
  if (!valid_name(name) || !valid_value(task.author) || !valid_value(task.action_path) ||
      !valid_value(task.execution_time_limit)) {
    return kTaskInvalidArg;
  }
  for (const LogonTrigger& t : task.triggers) {
    if (!valid_value(t.id) || !valid_value(t.user_id) || t.id.find('\t') != std::string::npos) return kTaskInvalidArg;
  }
  // A task that runs elevated for the Administrators group is registered
  // only by an administrator.
  if (group_sid == kAdministratorsSid && geteuid() != 0) return kTaskAccessDenied;
  // The null out makes this a pure existence test with the same name rules.
  bool exists = task_get(name, nullptr) == kTaskOk;
  if (how == TaskRegistration::Create && exists) return kTaskAlreadyExists;
  if (how == TaskRegistration::Update && !exists) return kTaskNotFound;
  if (!create_directories(task_store_folder())) return kTaskAccessDenied;
  return write_file_atomically(path_of(name), serialise(task)) ? kTaskOk : kTaskAccessDenied;
}

}  // namespace tvlx::platform
