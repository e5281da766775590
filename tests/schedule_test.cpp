// The texts of the daily schedules: the time, the crontab line as cron and /bin/sh read it, the
// crontab edited around other lines, systemd's and Windows' quoting; and running a system
// command to its end.
#include "app/schedule.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/desktop.h"
#include "core/files.h"
#include "login/child_process.h"
#include "support/cron_line.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

TEST(ScheduleTime, OnlyTwoDigitHoursAndMinutesOfADay) {
  struct Case {
    const char* text;
    int hour, minute;  // -1: refused
  };
  const Case cases[] = {
      {"06:30", 6, 30}, {"00:00", 0, 0},   {"23:59", 23, 59}, {"24:00", -1, 0}, {"23:60", -1, 0},
      {"6:30", -1, 0},  {"06:3", -1, 0},   {"0630", -1, 0},   {"06-30", -1, 0}, {"", -1, 0},
      {" 06:30", -1, 0}, {"06:30 ", -1, 0}, {"06:3a", -1, 0},  {"-1:00", -1, 0}, {"06:30:00", -1, 0},
  };
  for (const auto& c : cases) {
    const auto time = parse_schedule_time(c.text);
    // The minute of a refused row is not looked at; it merely fills the aggregate.
    if (c.hour < 0) {
      EXPECT_FALSE(time) << c.text;
    } else {
      // ASSERT leaves the test here, so the lines below do not dereference an empty result.
      ASSERT_TRUE(time) << c.text;
      EXPECT_EQ(time->hour, c.hour) << c.text;
      EXPECT_EQ(time->minute, c.minute) << c.text;
    }
  }
}

// The command of a crontab line as cron hands it to /bin/sh.
std::string command_cron_runs(const std::string& line) {
  // Undoes cron's own layer first, where an unescaped % ends the command, so that what remains is
  // what the shell has to parse.
  const auto read = test::read_cron_line(line);
  return read ? read->command : "";
}

// Runs the generated lines instead of comparing their text: the line is read as cron would, the
// command goes to a real /bin/sh, and a small script prints the arguments that arrive.
TEST(CrontabLine, CronAndTheShellGiveTheProgramItsFolderUnchanged) {
  test::ScratchDir scratch("kestrix-cron");
  // Each folder holds something that cron or the shell would treat specially. In "back\%slash" the
  // two layers meet: the backslash belongs to the name, while cron would take it as the escape of
  // the percent sign.
  const std::vector<std::string> folders = {
      "/srv/kestrix 小助手",   "/srv/it's here",       "/srv/$HOME and `id` and $(id)",
      "/srv/100% done %d",     "/srv/ends\\",          "/srv/back\\%slash",
      "/srv/a;b&&c|d>e",       "/srv/quote\"d 'twice'", "/srv/tab\there",
  };
  // The scheduled program itself sits in a folder with the same kind of characters.
  const std::string program_folder = scratch.text() + "/it's $HOME 50% 程序";
  create_directories(program_folder);
  const std::string program = program_folder + "/show-args";
  // Prints one argument per line, so a folder split at its space would show up as an extra line in
  // the output.
  write_file_atomically(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  // Without the execute bit the shell could not start the script and all the rows below would fail
  // for the wrong reason.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

  for (const auto& folder : folders) {
    const std::string line = crontab_line({6, 30}, program, folder);
    // Crontab fields start with the minute, so {6, 30} becomes "30 6".
    EXPECT_TRUE(line.starts_with("30 6 * * * ")) << line;
    // A line break would end the crontab entry in the middle of the command.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    const auto outcome = run_to_end("/bin/sh", {"-c", command_cron_runs(line)});
    EXPECT_EQ(outcome.exit_status, 0) << line << "\n" << outcome.errors;
    EXPECT_EQ(outcome.output, "--unattended\n--dir\n" + folder + "\n") << line;
  }
}

TEST(CrontabLine, EachFolderHasItsOwnMarker) {
  const std::string a = crontab_line({6, 30}, "/opt/kestrix", "/srv/a");
  const std::string b = crontab_line({6, 30}, "/opt/kestrix", "/srv/b");
  // The marker has to close the line, because that is where crontab_with_line() recognises a
  // folder's own entry. The id depends on the folder alone, so the entry is found again after its
  // time has changed.
  EXPECT_TRUE(a.ends_with("# kestrix-schedule " + schedule_id("/srv/a"))) << a;
  EXPECT_NE(schedule_id("/srv/a"), schedule_id("/srv/b"));
  EXPECT_EQ(schedule_id("/srv/a"), schedule_id("/srv/a"));
  EXPECT_EQ(schedule_id("/srv/a").size(), 8u);
  EXPECT_NE(a, b);
}

TEST(CrontabTable, TheFolderLineIsAddedReplacedOrRemovedAndTheRestKept) {
  const std::string folder = "/srv/kestrix 小助手";
  // Old and new line differ in the time only and share the marker; others has the same program but
  // a different folder, hence another marker.
  const std::string ours_old = crontab_line({5, 0}, "/opt/kestrix", folder);
  const std::string ours_new = crontab_line({6, 30}, "/opt/kestrix", folder);
  const std::string others = crontab_line({7, 0}, "/opt/kestrix", "/srv/other");
  // Holds what a careless rewrite would lose: a comment, a variable, trailing spaces and an empty
  // line.
  const std::string head = "# m h  dom mon dow   command\nMAILTO=\"\"\n0 * * * * backup.sh  \n\n";
  // Starts as true so that the first check of false shows that the call has set it.
  bool replaced = true;

  // Added at the end; a last line without its line end keeps its text.
  EXPECT_EQ(crontab_with_line(head + "15 3 * * * cleanup", folder, ours_new, &replaced),
            head + "15 3 * * * cleanup\n" + ours_new + "\n");
  EXPECT_FALSE(replaced);
  EXPECT_EQ(crontab_with_line("", folder, ours_new, &replaced), ours_new + "\n");

  // Replaced where it stood; another folder's line stays; a copy of ours goes.
  const std::string table = head + ours_old + "\n" + others + "\n" + ours_old + "\r\n" + "15 3 * * * cleanup\n";
  // The new line takes the place of the first old one. The second copy ends in \r\n and is still
  // recognised and dropped, otherwise the program would be started twice a day.
  EXPECT_EQ(crontab_with_line(table, folder, ours_new, &replaced),
            head + ours_new + "\n" + others + "\n" + "15 3 * * * cleanup\n");
  EXPECT_TRUE(replaced);

  // Removed.
  EXPECT_EQ(crontab_with_line(table, folder, "", &replaced), head + others + "\n" + "15 3 * * * cleanup\n");
  EXPECT_TRUE(replaced);
  // With nothing to remove the table comes back unchanged and replaced becomes false.
  EXPECT_EQ(crontab_with_line(head, folder, "", &replaced), head);
  EXPECT_FALSE(replaced);

  // A line that only mentions the marker in its middle, or whose id merely starts the same, is not ours.
  const std::string marker = "# kestrix-schedule " + schedule_id(folder);
  const std::string lookalikes = "0 1 * * * echo '" + marker + "' >/dev/null\n0 2 * * * x " + marker + "0\n";
  EXPECT_EQ(crontab_with_line(lookalikes, folder, "", &replaced), lookalikes);
  EXPECT_FALSE(replaced);
}

TEST(SystemdUnits, QuotingKeepsSpecifiersVariablesAndQuotesLiteral) {
  // Two escapes are at work: systemd expands % and $ even inside quotes, so these are doubled,
  // while a quote or a backslash gets a backslash in front.
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/kestrix 小助手", "\"/srv/kestrix 小助手\""},
      {"/srv/100%d", "\"/srv/100%%d\""},
      {"/srv/$HOME ${X}", "\"/srv/$$HOME $${X}\""},
      {"/srv/say \"hi\"", "\"/srv/say \\\"hi\\\"\""},
      {"/srv/back\\slash; it's", "\"/srv/back\\\\slash; it's\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(systemd_quote(text), quoted) << text;

  const std::string service = systemd_service_text("/opt/kx/kestrix", "/srv/50% 小助手");
  EXPECT_NE(service.find("\nExecStart=\"/opt/kx/kestrix\" --unattended --dir \"/srv/50%% 小助手\"\n"),
            std::string::npos)
      << service;
  // The description is not quoted but still has its percent sign doubled, since specifiers are
  // expanded there as well.
  EXPECT_NE(service.find("Description=kestrix daily run for /srv/50%% 小助手\n"), std::string::npos) << service;
  // Hour 6 and minute 5 have to be padded to 06:05:00. Persistent=true lets systemd catch up on a
  // run missed while the machine was off.
  const std::string timer = systemd_timer_text({6, 5}, "/srv/a");
  EXPECT_NE(timer.find("\nOnCalendar=*-*-* 06:05:00\nPersistent=true\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nWantedBy=timers.target\n"), std::string::npos) << timer;
  EXPECT_EQ(systemd_unit_name("/srv/a"), "kestrix-" + schedule_id("/srv/a"));
}

TEST(WindowsTask, ArgumentsReadBackAsTheFolderAndNamesFromTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\张三\\kestrix 小助手", "\"C:\\Users\\张三\\kestrix 小助手\""},
      {"C:\\", "\"C:\\\\\""},
      {"D:\\tools\\", "\"D:\\tools\\\\\""},
      {"\\\\server\\share\\a b", "\"\\\\server\\share\\a b\""},
      {"C:\\plain", "\"C:\\plain\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_windows_argument(text, true), quoted) << text;
  EXPECT_EQ(windows_task_arguments("C:\\a b"), "--unattended --dir \"C:\\a b\"");

  const std::string folder = "C:\\Users\\张三\\kestrix 小助手";
  // The last folder name makes the task recognisable and the id makes it distinct. A drive root
  // has no such name, and characters not allowed in file names become underscores, so what?*<x>|
  // turns into what___x__.
  EXPECT_EQ(windows_task_name(folder), "kestrix-kestrix 小助手-" + schedule_id(folder));
  EXPECT_EQ(windows_task_name("C:\\"), "kestrix-" + schedule_id("C:\\"));
  EXPECT_EQ(windows_task_name("D:\\a\\what?*<x>|\\"), "kestrix-what___x__-" + schedule_id("D:\\a\\what?*<x>|\\"));
}

TEST(RunToEnd, InputOutputErrorsAndStatusOfTheProgram) {
  // The "sh" after the script becomes $0, which makes the next argument $1; the quote and the
  // spaces in it show that it arrives as one piece.
  const auto outcome =
      run_to_end("/bin/sh", {"-c", "cat; echo \"$1\" >&2; exit 3", "sh", "it's 1 arg"}, "line one\nline two\n");
  EXPECT_EQ(outcome.output, "line one\nline two\n");
  EXPECT_EQ(outcome.errors, "it's 1 arg\n");
  EXPECT_EQ(outcome.exit_status, 3);

  // A program that never reads its input still ends normally, and a big input doesn't block.
  const auto ignoring = run_to_end("/bin/sh", {"-c", "exec 0<&-; echo done"}, std::string(1 << 20, 'x'));
  // The child closes its input at once, so the megabyte (1 << 20 bytes) cannot be delivered; the
  // failed writing must not count as an error of the program.
  EXPECT_EQ(ignoring.output, "done\n");
  EXPECT_EQ(ignoring.exit_status, 0);

  // A program that cannot be started is reported by an exception, not by an exit status.
  EXPECT_THROW(run_to_end("/nonexistent/program", {}), ChildProcessError);
}

TEST(RunToEnd, AProgramPastItsTimeIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_to_end("/bin/sleep", {"30"}, "", std::chrono::milliseconds(300)), ChildProcessError);
  // Ten seconds lie far above the limit of 300 ms, which leaves room for a slow machine, and well
  // below the 30 seconds of the sleep, so the call cannot have waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Also one that closed its outputs but goes on running.
  const auto quiet = std::chrono::steady_clock::now();
  // Closed outputs look like the end of the program to someone who only reads them, so the time
  // limit has to hold for the wait after that too. The second exec makes sleep take over the
  // shell's process, leaving no separate child behind.
  EXPECT_THROW(run_to_end("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 30"}, "", std::chrono::milliseconds(300)),
               ChildProcessError);
  EXPECT_LT(std::chrono::steady_clock::now() - quiet, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kestrix
