// The daily run as a Task Scheduler task, read back through the Task Scheduler's own interface:
// the program, its arguments and working folder as separate properties, a daily trigger at the
// chosen time, one task per folder, and nothing left after unscheduling.
//
// Wine (8.0) keeps a registered task's name, description and settings but writes neither its
// triggers nor its actions (its task writer leaves them empty), and cannot list a folder's tasks:
// under Wine the action and trigger are checked only where the stored task has them, and
// scripts/test-windows.sh counts the tasks in the prefix's task folder.
#include "app/schedule.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/working_folder.h"

namespace kestrix {
namespace {

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether the stored task has the action and trigger it was registered with: always on Windows;
// under Wine only if its Task Scheduler kept them (it says so when it doesn't).
bool keeps_action_and_trigger(const ScheduledTask& task) {
  if (!under_wine() || task.xml.find("<Exec/>") == std::string::npos) return true;
  std::printf("note: Wine's Task Scheduler stored task %s without its action and trigger; not checked\n",
              task.name.c_str());
  return false;
}

// What the stored task holds of the registration in any Task Scheduler, Wine's included.
void expect_registered_for(const ScheduledTask& task, const std::string& folder) {
  EXPECT_EQ(task.name, windows_task_name(folder));
  EXPECT_EQ(task.description, "kestrix daily run for " + folder) << task.xml;
  EXPECT_NE(task.xml.find("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"), std::string::npos)
      << task.xml;
}

TEST(ScheduleWindows, TaskRegisteredReplacedAndRemoved) {
  const std::string folder = "C:\\kestrix 测试\\小助手 'co' 目录";
  const std::string program = "C:\\Program Files\\kestrix 小助手\\kestrix.exe";
  const std::string name = windows_task_name(folder);
  unschedule_daily_run(folder);

  ASSERT_EQ(schedule_daily_run({6, 30}, folder, program), 0);
  std::optional<ScheduledTask> task = find_scheduled_task(folder);
  ASSERT_TRUE(task);
  expect_registered_for(*task, folder);
  if (keeps_action_and_trigger(*task)) {
    EXPECT_EQ(task->program, program);
    EXPECT_EQ(task->arguments, "--unattended --dir \"C:\\kestrix 测试\\小助手 'co' 目录\"");
    EXPECT_EQ(task->working_directory, folder);
    EXPECT_TRUE(task->start_boundary.ends_with("T06:30:00")) << task->xml;
    EXPECT_EQ(task->days_interval, 1) << task->xml;
  }

  // Another folder has a task of its own.
  const std::string other = "D:\\其他";
  ASSERT_EQ(schedule_daily_run({23, 59}, other, program), 0);
  EXPECT_NE(windows_task_name(other), name);

  // Registering again replaces the folder's task.
  ASSERT_EQ(schedule_daily_run({7, 45}, folder, program), 0);
  task = find_scheduled_task(folder);
  ASSERT_TRUE(task);
  expect_registered_for(*task, folder);
  if (keeps_action_and_trigger(*task)) {
    EXPECT_EQ(task->program, program);
    EXPECT_TRUE(task->start_boundary.ends_with("T07:45:00")) << task->xml;
  }

  EXPECT_EQ(unschedule_daily_run(folder), 0);
  EXPECT_FALSE(find_scheduled_task(folder));
  EXPECT_TRUE(find_scheduled_task(other));
  EXPECT_EQ(unschedule_daily_run(folder), 0);  // nothing left to remove is not a failure
  EXPECT_EQ(unschedule_daily_run(other), 0);
  EXPECT_FALSE(find_scheduled_task(other));
}

// The task that kestrix.exe registered for the current folder, checked after the program ran
// there with --schedule (KESTRIX_EXPECT_SCHEDULE=HH:MM) or --unschedule (=none); skipped when the
// variable is not set.
TEST(ScheduleWindows, ProgramRegisteredTaskOfThisFolder) {
  const char* expected = std::getenv("KESTRIX_EXPECT_SCHEDULE");
  if (expected == nullptr) GTEST_SKIP() << "KESTRIX_EXPECT_SCHEDULE is not set";
  const std::string folder = working_folder();
  const std::optional<ScheduledTask> task = find_scheduled_task(folder);
  if (std::string(expected) == "none") {
    EXPECT_FALSE(task) << task->xml;
    return;
  }
  ASSERT_TRUE(task) << "no task for " << folder;
  expect_registered_for(*task, folder);
  if (keeps_action_and_trigger(*task)) {
    EXPECT_EQ(task->program, program_folder() + "\\kestrix.exe");
    EXPECT_EQ(task->arguments, "--unattended --dir \"" + folder + "\"");
    EXPECT_EQ(task->working_directory, folder);
    EXPECT_TRUE(task->start_boundary.ends_with(std::string("T") + expected + ":00")) << task->xml;
    EXPECT_EQ(task->days_interval, 1) << task->xml;
  }
}

}  // namespace
}  // namespace kestrix
