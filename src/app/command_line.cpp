/*
 * Turns the program's arguments into one action. handle_command_line parses them into Options,
 * picks the working folder, then either runs a one-off command and returns its exit status or
 * returns nothing so that the daily run starts. Parsing touches no files, so a usage error is
 * reported before the folder changes. The folder is settled before the commands that read or write
 * files, because they use relative paths such as config.toml. Messages printed here go straight to
 * stdout or stderr, since the log isn't open yet.
 */
#include "app/command_line.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/check.h"
#include "app/diagnose.h"
#include "app/run_history.h"
#include "app/run_summary.h"
#include "app/schedule.h"
#include "config/config.h"
#include "config/deployment.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/process.h"
#include "core/unattended.h"
#include "core/working_folder.h"

namespace kestrix {
namespace {

// Lets a caller print and return in one statement. The flush pushes the text out before the status
// travels up and the process ends.
int print_and_return(std::FILE* stream, const std::string& text, int status) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
  return status;
}

int diagnose() {
  try {
    const std::string path = write_diagnostic_report(std::time(nullptr));
    // The relative path is kept as a fallback: when the absolute one can't be worked out, the user
    // still sees the file name.
    std::string shown = path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(utf8_path(path), error);
    if (!error) shown = path_text(absolute);
    return print_and_return(stdout,
                            fmt::format("诊断报告已写入：{}\n其中的skey、密码、token、cookie等已打码，发送前仍请自行检查一遍\n",
                                        shown),
                            0);
  } catch (const std::exception& e) {
    return print_and_return(stderr, fmt::format("诊断报告写入失败：{}\n", e.what()), 1);
  }
}

// --test-notify: loads the configuration as a check does (nothing written) and sends one short
// message through every channel of [notify].
int test_notify() {
  // Tested first so that a folder without a configuration gets its own message instead of a
  // loading error.
  if (!file_exists("config.toml")) {
    return print_and_return(stderr,
                            fmt::format("{} 中没有config.toml，无法测试通知通道\n", working_folder()), 255);
  }
  // The mode outlives this function, so each way out of the loading below switches it off again:
  // both handlers and the normal path.
  set_check_only_loading(true);
  try {
    load_deployment(shipped_file("deployment.toml"));
    // Has to follow load_deployment, which fills in the ca_file read here, and come before any
    // channel sends its request.
    http::set_extra_ca_file(deployment().ca_file);
    load_config("config.toml", "config.toml.local");
  } catch (const ExitRequest&) {
    // An ExitRequest means the loader has already told the user what is wrong, so the message here
    // just points to the lines above.
    set_check_only_loading(false);
    return print_and_return(stderr, "配置有误（见上面的提示），无法测试通知通道\n", 255);
  } catch (const std::exception& e) {
    set_check_only_loading(false);
    return print_and_return(stderr, fmt::format("无法加载配置，无法测试通知通道：{}\n", e.what()), 255);
  }
  set_check_only_loading(false);
  if (!config().notify.problem().empty()) {
    // config.toml.local broke [notify]: a run would send nothing either.
    return print_and_return(stderr, fmt::format("[notify] 的设置有误，无法测试通知通道：{}\n", config().notify.problem()),
                            255);
  }
  // Without a channel there is nothing to test, and this counts as a configuration error (255)
  // rather than a failed delivery.
  if (config().notify.all_channels().empty()) {
    return print_and_return(stderr,
                            "config.toml 的 [notify] 中没有设置任何通知通道（[[notify.channels]]、webhook_url 或 "
                            "smtp_url），没有可以测试的\n",
                            255);
  }
  return test_notify_channels(config());
}

}  // namespace

std::string usage_text() {
  return "用法: kestrix [选项]\n"
         "不带选项运行时，依次为配置中的账号完成每日的领取工作。\n"
         "\n"
         "选项:\n"
         "  --help         显示本说明后退出\n"
         "  --diagnose     在配置所在目录写入一份诊断报告（kestrix-diagnose-时间.txt），其中的skey、密码、token、\n"
         "                 cookie和密钥均已打码，可以在求助时附上；写完后退出，不进行每日运行\n"
         "  --check        检查配置（含config.toml.local）、部署设置、游戏列表、公钥和本地缓存等运行时会读取的文件，\n"
         "                 列出有问题的地方（或提示一切正常）后退出：不发送任何请求，不改动任何文件；\n"
         "                 一切正常时退出状态为0，否则为255\n"
         "  --test-notify  向config.toml的[notify]中设置的每个通知通道发送一条测试消息，逐行显示各通道的结果后退出；\n"
         "                 全部发送成功时退出状态为0，否则为1（没有设置任何通道时为255）\n"
         "  --history [天数]  按账号显示最近若干天（默认14天）的运行记录：每天的聚豆余额、获得的聚豆和成就点、\n"
         "                 失败的步骤，以及聚豆余额的走势图；记录保存在 .db/history.sqlite3\n"
         "  --csv          与 --history 一起使用：以CSV格式输出这些记录，便于用表格软件查看\n"
         "  --unattended   无人值守运行（计划任务、服务器）：不等待按键、不弹窗、不打开网页或文件；\n"
         "                 需要人工处理的账号（skey过期无法自动更新、未绑定角色等）会被跳过，其余账号照常运行\n"
         "                 （也可以在config.toml的[common]中设置 unattended = true）\n"
         "  --dir 目录     以该目录作为配置和本地数据所在的目录（默认为当前目录；当前目录中没有config.toml\n"
         "                 而程序所在目录中有时，使用程序所在目录）\n"
         "  --schedule HH:MM  设置每天在该时间以 --unattended --dir 该目录 运行小助手（Windows为任务计划程序中的任务，\n"
         "                 Linux为systemd用户定时器，不可用时为crontab中的一行）；再次设置会替换原有的设置\n"
         "  --unschedule   取消为该目录设置的每日运行\n"
         "\n"
         "环境变量:\n"
         "  NO_COLOR       设置后（任意值）控制台输出不带颜色；TERM=dumb 或输出不是终端时同样不带颜色\n"
         "\n"
         "退出状态:\n"
         "  0    正常完成\n"
         "  2    正常结束，但有账号需要人工处理而被跳过（无人值守模式）\n"
         "  1    运行中出现错误而提前结束\n"
         "  3    该目录中已有一个小助手正在运行（无人值守模式；否则为255）\n"
         "  255  配置或命令行有误\n";
}

// The string lives in a function-local static, so it exists from the first call on, whichever
// source file makes it. Callers get a reference: choose_working_folder writes through it and
// start-up reads it later.
std::string& working_folder_note() {
  static std::string note;
  return note;
}

namespace {

// Plain flags for the options without a value. Those with a value are optionals, so "not given"
// stays distinct from any value and a repeated option can be detected.
struct Options {
  bool help = false;
  bool diagnose = false;
  bool check = false;
  bool test_notify = false;
  bool unattended = false;
  std::optional<std::string> dir;
  std::optional<ScheduleTime> schedule;
  bool unschedule = false;
  std::optional<int> history_days;  // --history, with its days
  bool csv = false;
};

// The longest period --history shows: ten years.
constexpr int kMaxHistoryDays = 3650;
// Used when --history is last or is followed by another option.
constexpr int kDefaultHistoryDays = 14;

// The days of --history when `text` is a whole number of them.
std::optional<int> history_days_of(const std::string& text) {
  // The length limit runs before stoi, so a long row of digits can't overflow it and throw. "0030"
  // passes and gives 30, "3651" passes here but fails the range test below, and "99999" is refused
  // for its length.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int days = std::stoi(text);
  if (days < 1 || days > kMaxHistoryDays) return std::nullopt;
  return days;
}

// Reads the options; a text saying what is wrong when they can't be used together or at all.
std::variant<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options options;
  std::string unknown;
  // Counts options, not their values: `--dir x --help` makes 2, because the folder is consumed by
  // the ++i in its branch. It serves the --help test after the loop.
  int count = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    ++count;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--diagnose") {
      if (options.diagnose) return std::string("选项 --diagnose 重复出现");
      options.diagnose = true;
    } else if (arg == "--check") {
      if (options.check) return std::string("选项 --check 重复出现");
      options.check = true;
    } else if (arg == "--test-notify") {
      if (options.test_notify) return std::string("选项 --test-notify 重复出现");
      options.test_notify = true;
    } else if (arg == "--unattended") {
      if (options.unattended) return std::string("选项 --unattended 重复出现");
      options.unattended = true;
    } else if (arg == "--dir" || arg.rfind("--dir=", 0) == 0) {
      // A second --dir is refused rather than letting the last one win. The same rule holds for
      // the other options except --help, whose repetition the count catches.
      if (options.dir) return std::string("选项 --dir 重复出现");
      if (arg == "--dir") {
        if (i + 1 >= args.size()) return std::string("选项 --dir 后面需要跟一个目录");
        // The next argument is taken as the folder whatever it looks like, and ++i keeps the loop
        // from reading it again as an option.
        options.dir = args[++i];
      } else {
        // 6 is the length of "--dir=", so `--dir=data` gives "data". An empty rest is caught by
        // the test below, as is an empty separate argument.
        options.dir = arg.substr(6);
      }
      if (options.dir->empty()) return std::string("选项 --dir 后面需要跟一个目录");
    } else if (arg == "--schedule" || arg.rfind("--schedule=", 0) == 0) {
      if (options.schedule) return std::string("选项 --schedule 重复出现");
      std::string time;
      if (arg == "--schedule") {
        if (i + 1 >= args.size()) return std::string("选项 --schedule 后面需要跟一个时间 HH:MM，例如 06:30");
        time = args[++i];
      } else {
        // 11 is the length of "--schedule=", so `--schedule=06:30` leaves "06:30". An empty rest
        // goes to parse_schedule_time like any other text.
        time = arg.substr(11);
      }
      options.schedule = parse_schedule_time(time);
      if (!options.schedule) {
        return fmt::format("选项 --schedule 的时间 {} 无效，应为 HH:MM（00:00 至 23:59），例如 06:30", time);
      }
    } else if (arg == "--history") {
      if (options.history_days) return std::string("选项 --history 重复出现");
      options.history_days = kDefaultHistoryDays;
      // The days are optional: a next argument that isn't an option is taken for them.
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        // `--history --csv` keeps the 14 days, `--history 30` takes 30, and `--history -5` is
        // refused: a single dash doesn't mark an option here, so "-5" is read as the days.
        options.history_days = history_days_of(args[i + 1]);
        if (!options.history_days) {
          return fmt::format("选项 --history 的天数 {} 无效，应为 1 至 {} 的整数", args[i + 1], kMaxHistoryDays);
        }
        ++i;
      }
    } else if (arg == "--csv") {
      if (options.csv) return std::string("选项 --csv 重复出现");
      options.csv = true;
    } else if (arg == "--unschedule") {
      if (options.unschedule) return std::string("选项 --unschedule 重复出现");
      options.unschedule = true;
    } else {
      // Unknown arguments are gathered instead of ending the loop, so one message can list them
      // all, separated by spaces. A mistake in a known option still returns at once.
      unknown += (unknown.empty() ? "" : " ") + arg;
    }
  }
  // The tests from here on look at combinations, so they wait until all arguments are read; the
  // order of options on the command line doesn't matter to them.
  if (!unknown.empty()) return "无法识别的选项：" + unknown;
  if (options.help && count > 1) return std::string("--help 不能与其他选项一起使用");
  if (options.check && options.diagnose) return std::string("--check 不能与 --diagnose 一起使用");
  if (options.test_notify && (options.check || options.diagnose || options.unattended || options.schedule ||
                              options.unschedule)) {
    return std::string("--test-notify 只能与 --dir 一起使用");
  }
  if (options.csv && !options.history_days) return std::string("--csv 只能与 --history 一起使用");
  if (options.history_days && (options.check || options.diagnose || options.unattended || options.test_notify ||
                               options.schedule || options.unschedule)) {
    return std::string("--history 只能与 --csv、--dir 一起使用");
  }
  if (options.schedule && options.unschedule) return std::string("--schedule 与 --unschedule 不能一起使用");
  // The test above has ruled out both being set, so naming one of the two in the message is
  // unambiguous.
  if ((options.schedule || options.unschedule) && (options.diagnose || options.check || options.unattended)) {
    return fmt::format("{} 只能与 --dir 一起使用", options.schedule ? "--schedule" : "--unschedule");
  }
  return options;
}

// Chooses the folder of the configuration and state: the one given, else the current one, else
// the program's own folder when only that one has a config.toml. False (with a message printed)
// when the given folder can't be used.
bool choose_working_folder(const Options& options) {
  // A folder the user asked for must work, or the program stops. Falling back to another one would
  // run with the wrong accounts.
  if (options.dir) {
    try {
      change_working_folder(*options.dir);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return false;
    }
    return true;
  }
  if (file_exists("config.toml")) return true;
  const std::string own = program_folder();
  if (own.empty()) return true;
  std::error_code error;
  // Compares the folders themselves, not their spelling, so a link to the same place counts as
  // equal. If the comparison fails it yields false and the config.toml test below decides.
  if (std::filesystem::equivalent(utf8_path(own), std::filesystem::current_path(error), error)) return true;
  if (!is_regular_file(path_text(utf8_path(own) / "config.toml"))) return true;
  try {
    change_working_folder(own);
    // Stored, not logged, because the log opens later. It is set after the change succeeded, so a
    // failed change leaves the note empty.
    working_folder_note() = fmt::format("当前目录中没有config.toml，将使用程序所在目录 {} 中的配置和本地数据", own);
  } catch (const std::exception&) {
    // The current folder stays; start-up then names the configuration it can't find.
  }
  return true;
}

}  // namespace

std::optional<int> handle_command_line(int argc, char** argv) {
  // Comes before anything is printed, since the code below writes to stdout and stderr.
  open_missing_standard_streams();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = parse_options(args);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    return print_and_return(stderr, *problem + "\n\n" + usage_text(), 255);
  }
  const Options& options = std::get<Options>(parsed);
  // Answered before a folder is chosen, so the help needs no configuration or usable folder.
  if (options.help) return print_and_return(stdout, usage_text(), 0);
  if (!choose_working_folder(options)) return 255;
  if (options.diagnose) return diagnose();
  if (options.check) return check_working_folder();
  if (options.test_notify) return test_notify();
  if (options.history_days) return show_history(*options.history_days, options.csv);
  if (options.schedule || options.unschedule) {
    // Read after choose_working_folder, so the schedule is tied to the folder really chosen,
    // whether it came from --dir, the current folder or the program's own.
    const std::string folder = working_folder();
    const std::string program = program_file();
    if (folder.empty() || program.empty()) {
      return print_and_return(stderr, "无法确定当前目录或程序自身的路径，无法设置每日运行\n", 1);
    }
    return options.schedule ? schedule_daily_run(*options.schedule, folder, program) : unschedule_daily_run(folder);
  }
  // Reached just when the daily run follows. --diagnose and --check may be combined with
  // --unattended, but they have returned by now.
  if (options.unattended) enter_unattended_mode();
  return std::nullopt;
}

}  // namespace kestrix
