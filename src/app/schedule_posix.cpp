// The daily run on Linux and other POSIX systems: a systemd user timer where the user's service
// manager answers `systemctl --user`, else a line of the user's crontab. Both commands are found
// on PATH and started with their arguments as they are, never through a shell.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/schedule.h"
#include "core/files.h"
#include "login/child_process.h"

namespace kestrix {
namespace {

class ScheduleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::chrono::seconds kCommandTimeout{30};

// The executable `name` in the first folder of PATH that has one; "" when none has.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : std::string(".");
    const std::string candidate = folder + "/" + name;
    if (is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Runs `program` with `args`; throws ScheduleError with what it said when it fails.
ProgramOutcome run_command(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "") {
  std::string shown = program;
  for (const auto& arg : args) shown += " " + arg;
  ProgramOutcome outcome;
  try {
    outcome = run_to_end(program, args, input, kCommandTimeout);
  } catch (const ChildProcessError& e) {
    throw ScheduleError(fmt::format("{} 无法运行：{}", shown, e.what()));
  }
  if (outcome.exit_status != 0) {
    const std::string said = first_line(outcome.errors.empty() ? outcome.output : outcome.errors);
    throw ScheduleError(fmt::format("{} 失败（退出状态 {}）{}{}", shown, outcome.exit_status,
                                    said.empty() ? "" : "：", said));
  }
  return outcome;
}

// Whether the user's systemd instance answers.
bool systemd_user_works(const std::string& systemctl) {
  if (systemctl.empty()) return false;
  try {
    return run_to_end(systemctl, {"--user", "show-environment"}, "", kCommandTimeout).exit_status == 0;
  } catch (const ChildProcessError&) {
    return false;
  }
}

// Where the user's own systemd units are: $XDG_CONFIG_HOME/systemd/user, else
// ~/.config/systemd/user; "" when neither variable tells.
std::string user_unit_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/systemd/user";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/systemd/user";
  return "";
}

// The user's crontab ("" when the user has none yet).
std::string read_crontab(const std::string& crontab) {
  ProgramOutcome outcome;
  try {
    outcome = run_to_end(crontab, {"-l"}, "", kCommandTimeout);
  } catch (const ChildProcessError& e) {
    throw ScheduleError(fmt::format("{} -l 无法运行：{}", crontab, e.what()));
  }
  if (outcome.exit_status == 0) return outcome.output;
  if (outcome.errors.find("no crontab") != std::string::npos) return "";
  throw ScheduleError(fmt::format("{} -l 失败（退出状态 {}）：{}", crontab, outcome.exit_status,
                                  first_line(outcome.errors)));
}

// Takes the folder's line out of the user's crontab; whether it had one.
bool remove_crontab_line(const std::string& crontab, const std::string& folder) {
  bool had = false;
  const std::string table = read_crontab(crontab);
  const std::string changed = crontab_with_line(table, folder, "", &had);
  if (had) run_command(crontab, {"-"}, changed);
  return had;
}

// Stops the folder's timer and removes its unit files; whether there were any.
bool remove_systemd_units(const std::string& systemctl, const std::string& folder) {
  const std::string units = user_unit_folder();
  if (units.empty()) return false;
  const std::string name = systemd_unit_name(folder);
  const std::string timer = units + "/" + name + ".timer";
  const std::string service = units + "/" + name + ".service";
  if (!file_exists(timer) && !file_exists(service)) return false;
  const bool manager = systemd_user_works(systemctl);
  if (manager) run_command(systemctl, {"--user", "disable", "--now", name + ".timer"});
  remove_file(timer);
  remove_file(service);
  if (manager) run_command(systemctl, {"--user", "daemon-reload"});
  return true;
}

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

int schedule_with_systemd(const ScheduleTime& time, const std::string& folder, const std::string& program,
                          const std::string& systemctl) {
  const std::string units = user_unit_folder();
  if (units.empty()) throw ScheduleError("HOME 与 XDG_CONFIG_HOME 均未设置，不知道systemd用户单元文件应放在哪里");
  const std::string name = systemd_unit_name(folder);
  const std::string timer = units + "/" + name + ".timer";
  const bool existed = file_exists(timer);
  create_directories(units);
  write_file_atomically(units + "/" + name + ".service", systemd_service_text(program, folder));
  write_file_atomically(timer, systemd_timer_text(time, folder));
  run_command(systemctl, {"--user", "daemon-reload"});
  run_command(systemctl, {"--user", "enable", "--now", name + ".timer"});
  // An active timer keeps the time it was started with until it is restarted.
  if (existed) run_command(systemctl, {"--user", "restart", name + ".timer"});
  // A crontab line left from an earlier schedule of the folder would run it a second time.
  const std::string crontab = find_on_path("crontab");
  if (!crontab.empty()) {
    try {
      remove_crontab_line(crontab, folder);
    } catch (const ScheduleError& e) {
      std::fprintf(stderr, "未能检查crontab中是否还有该目录原有的设置：%s\n", e.what());
    }
  }
  std::printf(
      "已设置每天 %02d:%02d 在目录 %s 中无人值守运行小助手：systemd用户定时器 %s.timer%s\n"
      "单元文件：%s/%s.timer 与 %s.service\n"
      "查看：systemctl --user list-timers %s.timer\n"
      "运行记录：journalctl --user -u %s.service\n"
      "（未登录时也要运行，需执行一次 loginctl enable-linger）\n",
      time.hour, time.minute, folder.c_str(), name.c_str(), existed ? "（替换了该目录原有的设置）" : "",
      units.c_str(), name.c_str(), name.c_str(), name.c_str(), name.c_str());
  return 0;
}

int schedule_with_crontab(const ScheduleTime& time, const std::string& folder, const std::string& program,
                          const std::string& crontab, const std::string& systemctl) {
  bool replaced = false;
  const std::string table = read_crontab(crontab);
  run_command(crontab, {"-"}, crontab_with_line(table, folder, crontab_line(time, program, folder), &replaced));
  if (remove_systemd_units(systemctl, folder)) replaced = true;
  std::printf(
      "已设置每天 %02d:%02d 在目录 %s 中无人值守运行小助手：当前用户的crontab中的一行%s\n"
      "查看：crontab -l\n",
      time.hour, time.minute, folder.c_str(), replaced ? "（替换了该目录原有的设置）" : "");
  return 0;
}

}  // namespace

int schedule_daily_run(const ScheduleTime& time, const std::string& folder, const std::string& program) {
  if (has_line_break(folder) || has_line_break(program)) {
    std::fprintf(stderr, "目录或程序的路径中含有换行符，无法设置每日运行：%s\n", folder.c_str());
    return 255;
  }
  try {
    const std::string systemctl = find_on_path("systemctl");
    if (systemd_user_works(systemctl)) return schedule_with_systemd(time, folder, program, systemctl);
    const std::string crontab = find_on_path("crontab");
    if (crontab.empty()) {
      throw ScheduleError("systemctl --user 不可用，也找不到crontab命令（请安装cron）");
    }
    return schedule_with_crontab(time, folder, program, crontab, systemctl);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "设置每日运行失败：%s\n", e.what());
    return 1;
  }
}

int unschedule_daily_run(const std::string& folder) {
  try {
    std::vector<std::string> removed;
    if (remove_systemd_units(find_on_path("systemctl"), folder)) {
      removed.push_back("systemd用户定时器 " + systemd_unit_name(folder) + ".timer");
    }
    const std::string crontab = find_on_path("crontab");
    if (!crontab.empty() && remove_crontab_line(crontab, folder)) removed.push_back("当前用户的crontab中的一行");
    if (removed.empty()) {
      std::printf("目录 %s 没有设置每日运行，无需取消\n", folder.c_str());
    } else {
      std::string what = removed[0];
      for (std::size_t i = 1; i < removed.size(); ++i) what += "、" + removed[i];
      std::printf("已取消目录 %s 的每日运行：删除了%s\n", folder.c_str(), what.c_str());
    }
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "取消每日运行失败：%s\n", e.what());
    return 1;
  }
}

}  // namespace kestrix
