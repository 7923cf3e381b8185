/*
 * Switches the logon start on and off for the signed-in user by editing one shared task. Switching
 * on creates the task or adds a trigger to the existing one; switching off takes the user's
 * trigger out. An existing task is changed by fetching it whole, altering its trigger list and
 * registering it again, which keeps the other users' triggers. Triggers are matched by the user
 * id, so both directions have to build it the same way.
 */
#include "agent/services/task_schedule_util.h"

#include <algorithm>

#include "agent/services/system_info_util.h"
#include "common/log/logger.h"
#include "platform/files/module_path.h"
#include "platform/system/task_store.h"

namespace {

using tvlx::platform::LogonTrigger;
using tvlx::platform::ScheduledTask;
using tvlx::platform::TaskRegistration;

// "COMPUTER\user" of the signed-in user, or empty (logged).
std::string current_user_id() {
  std::string user = SystemInfoUtil::getCurrentUserName();
  if (user.empty()) return {};
  std::string computer = SystemInfoUtil::getComputerName(user);
  if (computer.empty()) return {};
  return computer + "\\" + user;
}

// Registers the whole task again in Update mode and turns the platform's status into 1 or 0. The
// function argument is the name the log lines carry, so they point to the calling method and not
// to this helper.
int update(const ScheduledTask& task, const char* function, const wchar_t* success) {
  int32_t hr = tvlx::platform::task_register(TaskScheduleUtil::kTaskName, task, TaskRegistration::Update,
                                             tvlx::platform::kAdministratorsSid);
  if (hr != tvlx::platform::kTaskOk) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Error updating the Task : 0x%08x",
                static_cast<uint32_t>(hr));
    return 0;
  }
  TVLX_LOG_AS(function, LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"%s", success);
  return 1;
}

// Fetches the task into the given object and returns false on any status but kTaskOk. isTaskExist
// passes null because it needs only the status.
bool registered(const char* function, ScheduledTask* task) {
  int32_t hr = tvlx::platform::task_get(TaskScheduleUtil::kTaskName, task);
  if (hr != tvlx::platform::kTaskOk) {
    TVLX_LOG_AS(function, LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Cannot get Registered Task: 0x%08x",
                static_cast<uint32_t>(hr));
    return false;
  }
  return true;
}

}  // namespace

int TaskScheduleUtil::scheduleAutoStart() {
  std::string user_id = current_user_id();
  if (user_id.empty()) return 0;
  std::string path = tvlx::platform::program_path();
  if (path.empty()) {
    TVLX_LOG(LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Failed to get module file name. lastError: 0x%08x", 2u);
    return 0;
  }
  // addTask writes a new task with this user's trigger alone, so it may run only when no task is
  // there; otherwise addTrigger extends the list.
  return isTaskExist() ? addTrigger(user_id) : addTask(path, user_id);
}

int TaskScheduleUtil::unscheduleAutoStart() {
  std::string user_id = current_user_id();
  if (user_id.empty()) return 0;
  return isTaskExist() ? removeTrigger(user_id) : 1;
}

bool TaskScheduleUtil::isTaskExist() { return registered("TaskScheduleUtil::isTaskExist", nullptr); }

int TaskScheduleUtil::addTask(const std::string& path, const std::string& user_id) {
  ScheduledTask task;
  task.author = "Tavolinex";
  task.run_level_highest = true;
  task.start_when_available = true;
  task.disallow_start_if_on_batteries = false;
  task.stop_if_going_on_batteries = false;
  // An ISO 8601 duration of zero, which the Windows Task Scheduler takes as no time limit.
  task.execution_time_limit = "PT0S";
  // The same string fills both fields; one of them is the id that addTrigger and removeTrigger
  // search for.
  task.triggers.push_back({user_id, user_id});
  task.action_path = path;
  int32_t hr = tvlx::platform::task_register(kTaskName, task, TaskRegistration::Create,
                                             tvlx::platform::kAdministratorsSid);
  if (hr != tvlx::platform::kTaskOk) {
    TVLX_LOG_AS("TaskScheduleUtil::addTask", LOG_LEVEL_ERROR, LOG_TYPE_GENERAL, L"Error saving the Task : 0x%08x",
                static_cast<uint32_t>(hr));
    return 0;
  }
  TVLX_LOG_AS("TaskScheduleUtil::addTask", LOG_LEVEL_INFO, LOG_TYPE_GENERAL, L"Task successfully registered.");
  return 1;
}

int TaskScheduleUtil::addTrigger(const std::string& user_id) {
  const char* name = "TaskScheduleUtil::addTrigger";
  ScheduledTask task;
  if (!registered(name, &task)) return 0;
  bool present = std::any_of(task.triggers.begin(), task.triggers.end(),
                             [&](const LogonTrigger& t) { return t.id == user_id; });
  // Returns success without registering the task again, so repeated calls leave the list as it is.
  if (present) return 1;
  task.triggers.push_back({user_id, user_id});
  return update(task, name, L"Trigger for the task successfully registered.");
}

// Removes every trigger with this id, duplicates included. The task itself stays registered even
// when its last trigger goes, and it is written back when nothing matched too.
int TaskScheduleUtil::removeTrigger(const std::string& user_id) {
  const char* name = "TaskScheduleUtil::removeTrigger";
  ScheduledTask task;
  if (!registered(name, &task)) return 0;
  // From the end, so removing one never skips the next.
  for (size_t i = task.triggers.size(); i-- > 0;) {
    if (task.triggers[i].id == user_id) task.triggers.erase(task.triggers.begin() + static_cast<long>(i));
  }
  return update(task, name, L"Trigger for the task successfully removed.");
}
