// The daily schedule through the real program: `--schedule HH:MM` and `--unschedule` against
// stand-in `crontab` and `systemctl` commands put first on PATH, which keep the table, the calls
// and the unit files in the test's scratch folder (never the machine's own).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "harness.h"
#include "login/child_process.h"
#include "support/cron_line.h"

namespace e2e {
namespace {

void write_script(const fs::path& path, const std::string& text) {
  write_file(path, text);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// The arguments that the command of a crontab line starts its program with, as cron and /bin/sh
// give them: cron ends the command at a % not escaped by a backslash and turns "\%" into "%".
std::vector<std::string> scheduled_command(const std::string& line, std::string* time) {
  const auto read = kestrix::test::read_cron_line(line);
  if (!read) return {};
  *time = read->time;
  const auto shown = kestrix::run_to_end("/bin/sh", {"-c", "printf '%s\\n' " + read->command});
  return lines_of(shown.output);
}

class ScheduleE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(folder);
    fs::create_directories(other_folder);
    fs::create_directories(home);
  }

  // A crontab that keeps its table in the scratch folder, as `crontab -l` and `crontab -` do.
  void fake_crontab() {
    write_script(bin / "crontab", fmt::format(R"(#!/bin/sh
echo "$*" >>"{calls}"
case "$1" in
  -l) if [ -f "{table}" ]; then cat "{table}"; else echo "no crontab for tester" >&2; exit 1; fi ;;
  -) cat >"{table}.new" && mv "{table}.new" "{table}" ;;
  *) echo "unexpected arguments: $*" >&2; exit 2 ;;
esac
)",
                                              fmt::arg("calls", (dir / "crontab-calls").string()),
                                              fmt::arg("table", table.string())));
  }

  // A systemctl that records its arguments and, unless `user_manager`, fails for --user.
  void fake_systemctl(bool user_manager) {
    write_script(bin / "systemctl",
                 fmt::format("#!/bin/sh\necho \"$*\" >>\"{}\"\n{}", (dir / "systemctl-calls").string(),
                             user_manager ? "exit 0\n" : "echo 'Failed to connect to bus: No medium found' >&2\nexit 1\n"));
  }

  RunResult kestrix(const std::vector<std::string>& args) {
    const char* path = std::getenv("PATH");
    return run_program(KESTRIX_EXE, dir.path(), std::chrono::seconds(60),
                       {"PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                        "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()},
                       args);
  }

  std::string table_text() { return fs::exists(table) ? read_file(table) : ""; }

  TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path table = dir.path() / "crontab-table";
  fs::path home = dir.path() / "home";
  // Folder names that would change the command if they were not quoted for the shell and cron.
  fs::path folder = dir.path() / "it's 50% $HOME 小助手";
  fs::path other_folder = dir.path() / "second;`id` %d";
  fs::path units = home / "config" / "systemd" / "user";
};

TEST_F(ScheduleE2E, CrontabLineAddedReplacedAndRemovedOthersKept) {
  fake_crontab();
  fake_systemctl(false);
  const std::string others = "MAILTO=someone\n# nightly backup\n0 3 * * * /usr/bin/backup --all  \n";
  write_file(table, others);

  RunResult result = kestrix({"--schedule", "06:30", "--dir", folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, "crontab -l")) << result.output;
  EXPECT_TRUE(has(result.output, "06:30")) << result.output;
  std::string text = table_text();
  ASSERT_TRUE(text.starts_with(others)) << text;
  std::vector<std::string> added = lines_of(text.substr(others.size()));
  ASSERT_EQ(added.size(), 1u) << text;
  std::string time;
  EXPECT_EQ(scheduled_command(added[0], &time),
            (std::vector<std::string>{fs::canonical(KESTRIX_EXE).string(), "--unattended", "--dir", folder.string()}))
      << added[0];
  EXPECT_EQ(time, "30 6 * * *");
  // The user's service manager was asked, and nothing else of it.
  EXPECT_EQ(read_file(dir / "systemctl-calls"), "--user show-environment\n");

  // Again, at another time, from inside the folder: still one line, in its place.
  write_file(folder / "config.toml", "");
  result = run_program(KESTRIX_EXE, folder, std::chrono::seconds(60),
                       {"PATH=" + bin.string() + ":/usr/bin:/bin", "HOME=" + home.string()}, {"--schedule=07:45"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, "替换")) << result.output;
  text = table_text();
  ASSERT_TRUE(text.starts_with(others)) << text;
  added = lines_of(text.substr(others.size()));
  ASSERT_EQ(added.size(), 1u) << text;
  EXPECT_EQ(scheduled_command(added[0], &time)[3], folder.string());
  EXPECT_EQ(time, "45 7 * * *");

  // A second folder has a schedule of its own.
  result = kestrix({"--schedule", "23:59", "--dir", other_folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  added = lines_of(table_text().substr(others.size()));
  ASSERT_EQ(added.size(), 2u) << table_text();
  EXPECT_EQ(scheduled_command(added[1], &time)[3], other_folder.string());
  EXPECT_EQ(time, "59 23 * * *");

  // Unscheduling the first folder leaves the others' lines and the second folder's.
  result = kestrix({"--unschedule", "--dir", folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, "已取消")) << result.output;
  EXPECT_EQ(table_text(), others + added[1] + "\n");
  result = kestrix({"--unschedule", "--dir", folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, "没有设置每日运行")) << result.output;
  EXPECT_EQ(table_text(), others + added[1] + "\n");
}

TEST_F(ScheduleE2E, ATimeOutsideTheDayOrAMisusedOptionChangesNothing) {
  fake_crontab();
  fake_systemctl(false);
  write_file(table, "0 3 * * * backup\n");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--schedule", "24:00"}, "时间 24:00 无效，应为 HH:MM（00:00 至 23:59）"},
      {{"--schedule", "6:30"}, "时间 6:30 无效"},
      {{"--schedule", "06:60"}, "时间 06:60 无效"},
      {{"--schedule=ab:cd"}, "时间 ab:cd 无效"},
      {{"--schedule"}, "--schedule 后面需要跟一个时间"},
      {{"--schedule", "06:30", "--unschedule"}, "--schedule 与 --unschedule 不能一起使用"},
      {{"--schedule", "06:30", "--unattended"}, "--schedule 只能与 --dir 一起使用"},
      {{"--unschedule", "--diagnose"}, "--unschedule 只能与 --dir 一起使用"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult result = kestrix(args);
    EXPECT_EQ(result.exit_status, 255) << message << "\n" << result.output;
    EXPECT_TRUE(has(result.output, message)) << result.output;
  }
  EXPECT_EQ(table_text(), "0 3 * * * backup\n");
  EXPECT_FALSE(fs::exists(dir / "crontab-calls"));
}

TEST_F(ScheduleE2E, NeitherSchedulerFoundIsAFailureThatSaysSo) {
  // Only the stand-in systemctl on PATH, failing for --user, and no crontab anywhere on it.
  fake_systemctl(false);
  const RunResult result = run_program(KESTRIX_EXE, dir.path(), std::chrono::seconds(60),
                                       {"PATH=" + bin.string(), "HOME=" + home.string()},
                                       {"--schedule", "06:30", "--dir", folder.string()});
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_TRUE(has(result.output, "找不到crontab")) << result.output;
}

TEST_F(ScheduleE2E, SystemdUserTimerWrittenEnabledReplacedAndRemoved) {
  fake_crontab();
  // A crontab line from an earlier schedule of the folder, made when systemd wasn't available.
  fake_systemctl(false);
  write_file(table, "0 3 * * * backup\n");
  RunResult result = kestrix({"--schedule", "05:00", "--dir", folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  ASSERT_EQ(lines_of(table_text()).size(), 2u);
  fs::remove(dir / "systemctl-calls");
  fake_systemctl(true);

  result = kestrix({"--schedule", "06:30", "--dir", folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, "systemctl --user list-timers")) << result.output;
  std::vector<fs::path> timers;
  for (const auto& entry : fs::directory_iterator(units)) {
    if (entry.path().extension() == ".timer") timers.push_back(entry.path());
  }
  ASSERT_EQ(timers.size(), 1u);
  const std::string name = timers[0].stem().string();
  EXPECT_TRUE(name.starts_with("kestrix-")) << name;
  const std::string timer = read_file(timers[0]);
  EXPECT_TRUE(has(timer, "\nOnCalendar=*-*-* 06:30:00\nPersistent=true\n")) << timer;
  const std::string service = read_file(units / (name + ".service"));
  // systemd's quoting: % doubled, $ doubled, the rest as it is inside double quotes.
  const std::string quoted_folder = "\"" + dir.path().string() + "/it's 50%% $$HOME 小助手\"";
  EXPECT_TRUE(has(service, "\nExecStart=\"" + fs::canonical(KESTRIX_EXE).string() + "\" --unattended --dir " +
                               quoted_folder + "\n"))
      << service;
  EXPECT_EQ(read_file(dir / "systemctl-calls"),
            "--user show-environment\n--user daemon-reload\n--user enable --now " + name + ".timer\n");
  // The earlier crontab line is gone; the other line stays.
  EXPECT_EQ(table_text(), "0 3 * * * backup\n");

  // Again: the timer is restarted with its new time, still one timer.
  fs::remove(dir / "systemctl-calls");
  result = kestrix({"--schedule", "07:15", "--dir", folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(read_file(timers[0]), "OnCalendar=*-*-* 07:15:00\n"));
  EXPECT_TRUE(has(read_file(dir / "systemctl-calls"), "--user restart " + name + ".timer\n"));
  std::size_t unit_files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(units)) ++unit_files;
  EXPECT_EQ(unit_files, 2u);

  fs::remove(dir / "systemctl-calls");
  result = kestrix({"--unschedule", "--dir", folder.string()});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, name + ".timer")) << result.output;
  EXPECT_FALSE(fs::exists(timers[0]));
  EXPECT_FALSE(fs::exists(units / (name + ".service")));
  EXPECT_EQ(read_file(dir / "systemctl-calls"),
            "--user show-environment\n--user disable --now " + name + ".timer\n--user daemon-reload\n");
}

}  // namespace
}  // namespace e2e
