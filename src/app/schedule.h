// A daily run of this program for one folder, registered with the system's scheduler:
// `kestrix --schedule HH:MM` and `kestrix --unschedule`. The scheduled command is this program
// with `--unattended --dir <folder>`. Windows: a task of the Task Scheduler (through its COM
// interface). Elsewhere: a systemd user timer where the user's service manager answers, else a
// line of the user's crontab. Each folder has its own schedule, told apart by an id made from the
// folder's path, so registering again replaces the folder's schedule and never adds a second.
#pragma once

#include <optional>
#include <string>

namespace kestrix {

struct ScheduleTime {
  int hour = 0;
  int minute = 0;
};

// "HH:MM" (00:00 to 23:59, two digits each); nothing for any other text.
std::optional<ScheduleTime> parse_schedule_time(const std::string& text);

// The folder's schedule id: 8 hex digits from a hash of the folder's path (UTF-8).
std::string schedule_id(const std::string& folder);

// Registers the daily run of `program` for `folder` at `time`, replacing the folder's earlier
// schedule, and prints what was done and how to look at it. Returns the exit status: 0 done, 1
// the scheduler refused or could not be reached (with the reason printed), 255 a folder that
// can't be scheduled.
int schedule_daily_run(const ScheduleTime& time, const std::string& folder, const std::string& program);

// Removes the folder's daily run, printing what was removed (or that there was none). Returns 0,
// or 1 when the scheduler could not be reached.
int unschedule_daily_run(const std::string& folder);

// The pieces of the POSIX schedules, as text.

// `text` as one word for /bin/sh: single quotes, with ' written as '\''.
std::string shell_quote(const std::string& text);

// The crontab line for the folder: "MM HH * * * '<program>' --unattended --dir '<folder>'" with a
// trailing "# kestrix-schedule <id>" marker. A % (which cron turns into a new line) is written
// outside the quotes as \%, which cron gives to the shell as a plain %.
std::string crontab_line(const ScheduleTime& time, const std::string& program, const std::string& folder);

// `table` (a crontab's text) without the folder's line, with `line` put in its place (or at the
// end, when it had none) unless `line` is empty. Every other line stays exactly as it was.
// `replaced` tells whether the table had a line of the folder.
std::string crontab_with_line(const std::string& table, const std::string& folder, const std::string& line,
                              bool* replaced = nullptr);

// `text` as one word of a systemd unit's command line: in double quotes with \ and " escaped,
// % written as %% and $ as $$ so that neither specifiers nor variables are expanded.
std::string systemd_quote(const std::string& text);

// The names and contents of the folder's systemd units: "kestrix-<id>.service" and
// "kestrix-<id>.timer".
std::string systemd_unit_name(const std::string& folder);
std::string systemd_service_text(const std::string& program, const std::string& folder);
std::string systemd_timer_text(const ScheduleTime& time, const std::string& folder);

// The pieces of the Windows schedule, as text.

// The Task Scheduler task name of the folder: "kestrix-<folder's name>-<id>" (characters that a
// task name can't hold replaced by _).
std::string windows_task_name(const std::string& folder);

// The scheduled command's arguments: "--unattended --dir <folder quoted>".
std::string windows_task_arguments(const std::string& folder);

#ifdef _WIN32
// The folder's task as the Task Scheduler holds it, read back through the same interface.
struct ScheduledTask {
  std::string name;
  std::string description;
  std::string program;
  std::string arguments;
  std::string working_directory;
  std::string start_boundary;  // the daily trigger's start, "YYYY-MM-DDTHH:MM:SS"
  int days_interval = 0;       // 0 when the task has no daily trigger
  std::string xml;             // the whole task as the Task Scheduler stores it
};

// The folder's task as its stored XML tells, or nothing when it has none. Throws std::runtime_error when the Task
// Scheduler can't be reached.
std::optional<ScheduledTask> find_scheduled_task(const std::string& folder);
#endif

}  // namespace kestrix
