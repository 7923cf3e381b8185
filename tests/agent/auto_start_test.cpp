// The logon start over the simulated task store: on, on again, off for two
// users, off with nothing registered, as a table; and the store's refusals.
#include <cstdlib>

#include <gtest/gtest.h>

#include "agent/services/system_info_util.h"
#include "agent/services/task_schedule_util.h"
#include "platform/files/module_path.h"
#include "platform/system/task_store.h"
#include "tests/support/test_env.h"

namespace tvlx::test {
namespace {

using platform::ScheduledTask;

// Switches the logon start on and off through TaskScheduleUtil and reads the task back from the
// store after each step to compare its triggers. The fixture points TVLX_HOST_ROOT at the test's
// own folder before the body runs, so the tests work on a simulated host and not on the machine's.
// One test walks a table whose rows build on the state left by the rows before; the others
// register tasks directly, to plant duplicates or to see the store's result codes.
class AutoStartTest : public testing::Test {
 protected:
  void SetUp() override { setenv("TVLX_HOST_ROOT", folders_.root().c_str(), 1); }
  void TearDown() override { unsetenv("TVLX_HOST_ROOT"); }

  static std::vector<std::string> trigger_ids() {
    ScheduledTask task;
    // The marker tells a missing task from a task without triggers, which gives an empty list; the
    // table below expects both.
    if (platform::task_get(TaskScheduleUtil::kTaskName, &task) != platform::kTaskOk) return {"<no task>"};
    std::vector<std::string> ids;
    for (const auto& t : task.triggers) {
      EXPECT_EQ(t.id, t.user_id);
      ids.push_back(t.id);
    }
    return ids;
  }

  TestFolders folders_{current_test_name()};
};

TEST_F(AutoStartTest, TriggersPerUserAsTheSwitchesGo) {
  const std::string me = SystemInfoUtil::getComputerName(SystemInfoUtil::getCurrentUserName()) + "\\" +
                         SystemInfoUtil::getCurrentUserName();
  // The backslash alone is one character, so a longer text proves that at least one of the names
  // was found.
  ASSERT_GT(me.size(), 1u);
  const std::string other = "PC\\other";
  using Ids = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<int()> run;
    int result;
    Ids after;
  };
  // The order of the rows matters: {me, other} becomes {other} and then an empty list with the
  // task still registered. Switching off what is already off also counts as success, with 1.
  const Step steps[] = {
      {"off with nothing registered", TaskScheduleUtil::unscheduleAutoStart, 1, {"<no task>"}},
      {"on: the task with one trigger", TaskScheduleUtil::scheduleAutoStart, 1, {me}},
      {"on again: still one", TaskScheduleUtil::scheduleAutoStart, 1, {me}},
      {"a second user", [&] { return TaskScheduleUtil::addTrigger(other); }, 1, {me, other}},
      {"the second user again", [&] { return TaskScheduleUtil::addTrigger(other); }, 1, {me, other}},
      {"off for me: the other stays", TaskScheduleUtil::unscheduleAutoStart, 1, {other}},
      {"off for me again", TaskScheduleUtil::unscheduleAutoStart, 1, {other}},
      {"off for the other: the task stays", [&] { return TaskScheduleUtil::removeTrigger(other); }, 1, {}},
      {"on after all were off", TaskScheduleUtil::scheduleAutoStart, 1, {me}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.run(), s.result) << s.what;
    EXPECT_EQ(trigger_ids(), s.after) << s.what;
  }
  ScheduledTask task;
  ASSERT_EQ(platform::task_get(TaskScheduleUtil::kTaskName, &task), platform::kTaskOk);
  // The registered program is the one running, which here is the test itself.
  EXPECT_EQ(task.action_path, platform::program_path());
  EXPECT_EQ(task.author, "Tavolinex");
  EXPECT_TRUE(task.run_level_highest);
  EXPECT_TRUE(task.start_when_available);
  EXPECT_FALSE(task.disallow_start_if_on_batteries);
  EXPECT_FALSE(task.stop_if_going_on_batteries);
  // A duration of zero seconds, which Task Scheduler takes as no limit, so the agent is not ended
  // for running long.
  EXPECT_EQ(task.execution_time_limit, "PT0S");
}

TEST_F(AutoStartTest, RemovalTakesEveryTriggerOfTheUserAndNoOther) {
  ScheduledTask task;
  // Two of the user's triggers are adjacent and one stands behind another user's. A removal that
  // stops at the first match, or skips an element after erasing one, would leave some behind.
  task.triggers = {{"PC\\a", "PC\\a"}, {"PC\\a", "PC\\a"}, {"PC\\b", "PC\\b"}, {"PC\\a", "PC\\a"}};
  ASSERT_EQ(platform::task_register(TaskScheduleUtil::kTaskName, task, platform::TaskRegistration::Create,
                                    platform::kAdministratorsSid),
            platform::kTaskOk);
  EXPECT_EQ(TaskScheduleUtil::removeTrigger("PC\\a"), 1);
  EXPECT_EQ(trigger_ids(), std::vector<std::string>{"PC\\b"});
}

TEST_F(AutoStartTest, TheStoreRefusesWhatTheSchedulerRefuses) {
  ScheduledTask task;
  using platform::TaskRegistration;
  // Has to come before the Create below: an update needs a task that exists.
  EXPECT_EQ(platform::task_register("T", task, TaskRegistration::Update, platform::kAdministratorsSid),
            platform::kTaskNotFound);
  EXPECT_EQ(platform::task_register("T", task, TaskRegistration::Create, platform::kAdministratorsSid),
            platform::kTaskOk);
  EXPECT_EQ(platform::task_register("T", task, TaskRegistration::Create, platform::kAdministratorsSid),
            platform::kTaskAlreadyExists);
  // A name with a path in it could lead out of the store's folder.
  EXPECT_EQ(platform::task_register("../T", task, TaskRegistration::Create, platform::kAdministratorsSid),
            platform::kTaskInvalidArg);
  // In a line-based file the newline would make author=evil a line of its own. "T" exists by now,
  // so the refusal is about the trigger and not about a missing task.
  task.triggers = {{"PC\\x\nauthor=evil", "PC\\x"}};
  EXPECT_EQ(platform::task_register("T", task, TaskRegistration::Update, platform::kAdministratorsSid),
            platform::kTaskInvalidArg);
  EXPECT_EQ(platform::task_get("missing", nullptr), platform::kTaskNotFound);
}

}  // namespace
}  // namespace tvlx::test
