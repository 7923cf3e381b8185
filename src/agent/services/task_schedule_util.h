// The logon start of the agent: one task for every user of the computer,
// "Tavolinex Agent AutoStart Task", with one logon trigger per user who has
// switched auto-start on. Results: 1 success, 0 failure.
#pragma once

#include <string>

class TaskScheduleUtil {
 public:
  static constexpr const char* kTaskName = "Tavolinex Agent AutoStart Task";

  static int scheduleAutoStart();
  // 1 also when there is no task (nothing to do).
  static int unscheduleAutoStart();
  static int addTask(const std::string& path, const std::string& user_id);
  // A user who already has a trigger keeps exactly one.
  static int addTrigger(const std::string& user_id);
  static int removeTrigger(const std::string& user_id);
  static bool isTaskExist();
};
