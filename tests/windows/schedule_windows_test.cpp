// The daily run as a Task Scheduler task, read back through the Task Scheduler's own interface:
// the program, its arguments and working folder as separate properties, a daily trigger at the
// chosen time, one task per folder, and nothing left after unscheduling.
#include "app/schedule.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/working_folder.h"

namespace kestrix {
namespace {

long tasks_named(const std::string& name) {
  const auto names = kestrix_task_names();
  return std::count(names.begin(), names.end(), name);
}

TEST(ScheduleWindows, TaskRegisteredReplacedAndRemoved) {
  const std::string folder = "C:\\kestrix 测试\\小助手 目录";
  const std::string program = "C:\\Program Files\\kestrix 小助手\\kestrix.exe";
  const std::string name = windows_task_name(folder);
  unschedule_daily_run(folder);

  ASSERT_EQ(schedule_daily_run({6, 30}, folder, program), 0);
  std::optional<ScheduledTask> task = find_scheduled_task(folder);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->name, name);
  EXPECT_EQ(task->program, program);
  EXPECT_EQ(task->arguments, "--unattended --dir \"C:\\kestrix 测试\\小助手 目录\"");
  EXPECT_EQ(task->working_directory, folder);
  EXPECT_TRUE(task->start_boundary.ends_with("T06:30:00")) << task->start_boundary;
  EXPECT_EQ(task->days_interval, 1);
  EXPECT_EQ(tasks_named(name), 1);

  // Another folder has a task of its own.
  const std::string other = "D:\\其他";
  ASSERT_EQ(schedule_daily_run({23, 59}, other, program), 0);
  EXPECT_NE(windows_task_name(other), name);

  // Registering again replaces the folder's task.
  ASSERT_EQ(schedule_daily_run({7, 45}, folder, program), 0);
  task = find_scheduled_task(folder);
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->start_boundary.ends_with("T07:45:00")) << task->start_boundary;
  EXPECT_EQ(tasks_named(name), 1);

  EXPECT_EQ(unschedule_daily_run(folder), 0);
  EXPECT_FALSE(find_scheduled_task(folder));
  EXPECT_EQ(tasks_named(name), 0);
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
    EXPECT_FALSE(task) << task->name;
    EXPECT_EQ(tasks_named(windows_task_name(folder)), 0);
    return;
  }
  ASSERT_TRUE(task) << "no task for " << folder;
  EXPECT_EQ(task->program, program_folder() + "\\kestrix.exe");
  EXPECT_EQ(task->arguments, "--unattended --dir \"" + folder + "\"");
  EXPECT_EQ(task->working_directory, folder);
  EXPECT_TRUE(task->start_boundary.ends_with(std::string("T") + expected + ":00")) << task->start_boundary;
  EXPECT_EQ(task->days_interval, 1);
  EXPECT_EQ(tasks_named(task->name), 1);
}

}  // namespace
}  // namespace kestrix
