// The Task Scheduler's task store, simulated: one file per task under the
// platform host's root ("tasks/<name>.task"). It is strict where the real
// one is: creating an existing task, updating a missing one, or registering
// a task for the Administrators group without administrator rights fails
// with the HRESULT Windows gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvlx::platform {

constexpr int32_t kTaskOk = 0;
constexpr int32_t kTaskNotFound = static_cast<int32_t>(0x80070002);       // file not found
constexpr int32_t kTaskAccessDenied = static_cast<int32_t>(0x80070005);   // E_ACCESSDENIED
constexpr int32_t kTaskAlreadyExists = static_cast<int32_t>(0x800700B7);  // ERROR_ALREADY_EXISTS
constexpr int32_t kTaskInvalidArg = static_cast<int32_t>(0x80070057);     // E_INVALIDARG
constexpr const char* kAdministratorsSid = "S-1-5-32-544";

struct LogonTrigger {
  std::string id;
  std::string user_id;  // DOMAIN\user
};

struct ScheduledTask {
  std::string author;
  bool run_level_highest = false;
  bool start_when_available = false;
  bool disallow_start_if_on_batteries = true;
  bool stop_if_going_on_batteries = true;
  std::string execution_time_limit = "PT72H";
  std::vector<LogonTrigger> triggers;
  std::string action_path;  // one executable action, no arguments
};

enum class TaskRegistration { Create, Update };

// GetTask: kTaskOk and the task, or kTaskNotFound.
int32_t task_get(const std::string& name, ScheduledTask* out);
// RegisterTaskDefinition with a group principal (TASK_LOGON_GROUP).
int32_t task_register(const std::string& name, const ScheduledTask& task, TaskRegistration how,
                      const std::string& group_sid);
// The folder of the task files.
std::string task_store_folder();

}  // namespace tvlx::platform
