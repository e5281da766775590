// The program as a process, run as users run it: a scheduled run whose role is never bound, an
// editor that cannot start, Ctrl-C and SIGTERM at a console pause on a real pseudo-terminal, and
// the browser of the login (the real headless Chromium through chromedriver), which must never
// outlive the program nor leave its temporary profile behind.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

constexpr const char* kProcessSkey = "@Process01";
constexpr const char* kProcessPassword = "pw-Process-2468";

// config.toml for the one account of these tests; `extra_common` goes into [common].
std::string config_toml(const std::string& login_mode, bool get_djc, const std::string& game_name,
                        const std::string& extra_common = "", const std::string& login = "",
                        const std::string& password = kProcessPassword) {
  return fmt::format(
      "[common]\ncheck_update_on_start = false\nshow_support_pic = false\n{}"
      "[common.retry]\nrequest_wait_time = 0\nretry_wait_time = 0.1\n"
      "[common.login]\n{}\n"
      "[[account_configs]]\nname = \"账号一\"\nlogin_mode = \"{}\"\ncannot_band_dnf = false\n"
      "[account_configs.function_switches]\nget_djc = {}\nmake_wish = false\nget_xinyue = false\n"
      "get_credit_xinyue_gift = false\nget_heizuan_gift = false\nget_xinyue_sailiyam = false\n"
      "get_qq_video = false\nget_dnf_female_mage_awaken = false\n"
      "[account_configs.account_info]\nuin = \"{}\"\nskey = \"{}\"\naccount = \"{}\"\npassword = \"{}\"\n"
      "[account_configs.mobile_game_role_info]\ngame_name = \"{}\"\n",
      extra_common, login, login_mode, get_djc, kUin, kProcessSkey, kQQ, password, game_name);
}

// One account in the stand-in: no role bound, skey valid unless `skey_valid` is false.
Json scenario(bool skey_valid) {
  return {{"accounts", Json::array({{{"qq", kQQ},
                                     {"name", "账号一"},
                                     {"uin", kUin},
                                     {"skey", kProcessSkey},
                                     {"skey_valid", skey_valid},
                                     {"password", kProcessPassword},
                                     {"djc", {{"roles", Json::array()}}}}})}};
}

TEST(ProcessE2e, UnboundRoleWithoutTerminalEndsAfterOnePass) {
  TempDir dir;
  Sim sim(dir.path());
  sim.load_scenario(scenario(true));
  write_file(dir.path() / "config.toml", config_toml("by_hand", true, "无"));
  sim.del("/__sim/journal");

  const auto start = std::chrono::steady_clock::now();
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(result.exit_status, 255) << result.output;

  EXPECT_EQ(count_of(result.log, "未在道聚城绑定【地下城与勇士】的角色信息，请前往道聚城app进行绑定"), 1u)
      << result.log;
  EXPECT_EQ(count_of(result.log, "请前往道聚城将上述提示的未绑定dnf或任意手游的账号进行绑定，"
                                 "具体操作流程可以参考使用文档或者教学视频。"),
            1u);
  EXPECT_EQ(count_of(result.log, "无法等待绑定完成，本次运行将结束，绑定后请重新运行"), 1u);
  EXPECT_FALSE(has(result.log, "操作完成后点击任意键即可再次进行检查流程..."));
  EXPECT_FALSE(has(result.log, "启动时检查各账号skey/pskey/openid是否过期"));
  // The final pause still ran, once.
  EXPECT_EQ(count_of(result.output, "请按任意键继续"), 1u) << result.output;

  // One pass of requests to the DJC app service (the usage counters go elsewhere).
  const Json journal = sim.journal();
  EXPECT_EQ(journal_requests(journal, "app.role.bind_list").size(), 1u);
  EXPECT_LT(journal_requests(journal, "/", "djcapp").size(), 10u) << journal.dump();
}

// The shipped editor is absent in every case (as always on Linux): a warning names the file to
// edit and the flow goes on as before, up to its exit; on a terminal $EDITOR is used instead.
TEST(ProcessE2e, EditorThatCannotStart) {
  struct Case {
    const char* name;
    bool skey_valid;
    const char* game_name;
    bool terminal;
    std::string file;     // the file the user is sent to
    std::string warning;  // what the warning asks
    std::vector<std::string> goes_on;
  };
  const Case cases[] = {
      {"by-hand renewal",
       false,
       "无",
       false,
       "./config.toml",
       "未能打开编辑器，请手动打开 ./config.toml 按上述步骤更新skey",
       {"完成上述操作后点击回车键即可退出程序，重新运行即可..."}},
      {"unknown game",
       true,
       "王者荣耀 ",
       false,
       "reference_data/djc_biz_list.json",
       "未能打开编辑器，请手动打开 reference_data/djc_biz_list.json 查找游戏的实际名字",
       {}},
      {"by-hand renewal on a terminal with $EDITOR",
       false,
       "无",
       true,
       "./config.toml",
       "",
       {"使用 $EDITOR（", "完成上述操作后点击回车键即可退出程序，重新运行即可..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Sim sim(dir.path());
    sim.load_scenario(scenario(c.skey_valid));
    write_file(dir.path() / "config.toml", config_toml("by_hand", true, c.game_name));
    const fs::path recorder = dir.path() / "my-editor";
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > editor-args.txt\n");
    fs::permissions(recorder, fs::perms::owner_all);
    const std::vector<std::string> env = {"VISUAL=", "EDITOR=" + recorder.string() + " --wait"};

    RunResult result;
    if (c.terminal) {
      TerminalRun terminal(dir.path(), env);
      ASSERT_TRUE(terminal.wait_for("完成上述操作后点击回车键即可退出程序")) << terminal.output();
      terminal.type("\r");
      ASSERT_TRUE(terminal.wait_for("请按任意键继续")) << terminal.output();
      ASSERT_TRUE(terminal.wait_for_key_mode());
      terminal.type(" ");
      result = terminal.finish(std::chrono::seconds(60));
      EXPECT_EQ(read_file(dir.path() / "editor-args.txt"), "--wait\n" + c.file + "\n");
    } else {
      result = run_kestrix(dir.path(), std::chrono::seconds(60), env);
      EXPECT_FALSE(fs::exists(dir.path() / "editor-args.txt")) << "no terminal editor without a terminal";
    }
    EXPECT_EQ(result.exit_status, 255) << result.output;
    EXPECT_TRUE(has(result.log, "无法启动编辑器 npp_portable/notepad++.exe")) << result.log;
    if (!c.warning.empty()) {
      EXPECT_TRUE(has(result.log, c.warning)) << result.log;
    }
    for (const auto& text : c.goes_on) EXPECT_TRUE(has(result.log + result.output, text)) << text;
    EXPECT_FALSE(has(result.log, "运行过程中出现未捕获的异常")) << result.log;
  }
}

// Ctrl-C typed at a console pause, or SIGTERM while it waits: the terminal gets its settings back
// and the program ends with 128 + the signal's number.
TEST(ProcessE2e, InterruptedPauseRestoresTheTerminal) {
  struct Case {
    const char* name;
    int signo;
    bool typed;  // Ctrl-C on the terminal rather than a signal sent to the program
  };
  for (const Case& c : {Case{"Ctrl-C", SIGINT, true}, Case{"SIGTERM", SIGTERM, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Sim sim(dir.path());
    // No enabled account: the binding check warns and pauses.
    std::string config = config_toml("by_hand", false, "无");
    config.insert(config.find("login_mode"), "enable = false\n");
    write_file(dir.path() / "config.toml", config);

    TerminalRun terminal(dir.path());
    const termios before = terminal.settings();
    ASSERT_TRUE(terminal.wait_for("未发现任何有效的账户配置，请检查配置文件")) << terminal.output();
    ASSERT_TRUE(terminal.wait_for_key_mode()) << terminal.output();
    EXPECT_EQ(terminal.settings().c_lflag & ECHO, 0u) << "the pause reads keys without echo";

    if (c.typed) {
      terminal.type("\x03");
    } else {
      ::kill(terminal.pid(), c.signo);
    }
    const RunResult result = terminal.finish(std::chrono::seconds(30));
    EXPECT_EQ(result.exit_status, 128 + c.signo) << result.output;
    const termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_TRUE(has(result.log, fmt::format("收到信号{}", c.signo))) << result.log;
  }
}

// Started with standard output and error closed: the log file must not take their descriptors
// and receive the console's text (the pause prompt is console text only).
TEST(ProcessE2e, ClosedStandardStreamsKeepConsoleTextOutOfTheLog) {
  TempDir dir;
  Sim sim(dir.path());
  std::string config = config_toml("by_hand", false, "无");
  config.insert(config.find("login_mode"), "enable = false\n");
  write_file(dir.path() / "config.toml", config);

  std::string exe = KESTRIX_EXE;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    char* argv[] = {exe.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the program did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);

  std::string log;
  for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) log += read_file(entry.path());
  EXPECT_TRUE(has(log, "未发现任何有效的账户配置，请检查配置文件")) << log;
  EXPECT_FALSE(has(log, "请按任意键继续")) << log;
}

// ---- the login's browser ----

// Processes (not yet reaped or not zombies) whose environment has the variable `name` set to `dir`
// or to a directory under it: the program and everything it started inherit the run's TMPDIR,
// or one under it that the program gives its browser driver.
std::vector<std::string> processes_with_dir_in(const std::string& name, const fs::path& dir) {
  const std::string entry = std::string(1, '\0') + name + "=" + dir.string();
  std::vector<std::string> found;
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(proc.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z') continue;
    const std::string environment = std::string(1, '\0') + read_file(proc.path() / "environ") + '\0';
    bool found_entry = false;
    for (auto at = environment.find(entry); at != std::string::npos && !found_entry;
         at = environment.find(entry, at + 1)) {
      const char next = environment[at + entry.size()];
      found_entry = next == '\0' || next == '/';
    }
    if (!found_entry) continue;
    std::string command = read_file(proc.path() / "cmdline");
    for (char& ch : command) ch = ch == '\0' ? ' ' : ch;
    found.push_back(pid + ": " + command.substr(0, 160));
  }
  return found;
}

// What the run left in its TMPDIR: the browser's profiles and temporary folders
// (org.chromium.Chromium.*), or a folder of the program's that holds them.
std::vector<std::string> left_in(const fs::path& tmp) {
  std::vector<std::string> found;
  std::error_code error;  // entries may go while they are listed
  for (fs::directory_iterator it(tmp, error), end; !error && it != end; it.increment(error)) {
    found.push_back(it->path());
  }
  return found;
}

// The stand-in's login pages for the real headless Chromium, with a temporary directory of the
// run's own (TMPDIR), where ChromeDriver makes the browser's profile.
class BrowserProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "these tests need Chromium";
    ASSERT_TRUE(fs::exists("/usr/bin/chromedriver")) << "these tests need chromedriver";
    ASSERT_TRUE(fs::exists("/usr/bin/certutil")) << "these tests need certutil (libnss3-tools)";
    sim_.emplace(dir_.path());
    sim_->load_scenario(scenario(false));

    const fs::path home = dir_.path() / "home";
    fs::create_directories(home / ".pki" / "nssdb");
    const std::string db = "sql:" + (home / ".pki" / "nssdb").string();
    run_or_fail("certutil -d " + db + " -N --empty-password");
    run_or_fail("certutil -d " + db + " -A -t C,, -n kestrix-sim -i " +
                (dir_.path() / "sim-ca.pem").string());
    tmp_ = dir_.path() / "tmp";
    fs::create_directories(tmp_);
    // An opener that opens nothing, only notes what it was asked: no page of the outside world
    // is opened from a test.
    const fs::path bin = dir_.path() / "bin";
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> opened.txt\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_ = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "TMPDIR=" + tmp_.string(), "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")};
    const std::string deployment = read_file(dir_.path() / "deployment.toml");
    write_file(dir_.path() / "deployment.toml",
               deployment + deployment_extra_ +
                   "browser_extra_args = [\"--no-sandbox\", \"--disable-dev-shm-usage\", "
                   "\"--disable-gpu\", \"--no-first-run\", \"--disable-background-networking\", "
                   "\"--disable-component-update\", \"--disable-sync\"]\n");
  }

  void write_config(const std::string& login_mode, const std::string& password,
                    const std::string& timing) {
    write_file(dir_.path() / "config.toml",
               config_toml(login_mode, false, "无", "run_in_headless_mode = true\n", timing, password));
  }

  // The processes of the run: the program, its driver, the browser and its helpers.
  std::vector<std::string> run_processes() { return processes_with_dir_in("TMPDIR", tmp_); }

  // Nothing of the run is left: no process with its TMPDIR, nothing in that TMPDIR.
  void expect_nothing_left() {
    const auto processes = run_processes();
    EXPECT_TRUE(processes.empty()) << ::testing::PrintToString(processes);
    const auto left = left_in(tmp_);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }

  // Waits up to `limit` for the run to leave nothing behind, then checks that it did.
  void expect_nothing_left_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline &&
           (!run_processes().empty() || !left_in(tmp_).empty())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    expect_nothing_left();
  }

  // Waits until the output of a run in the background shows `text`, up to three minutes.
  bool wait_for_output(BackgroundRun& running, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline && running.running()) {
      if (has(read_file(dir_.path() / ".e2e-output.txt"), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Waits until the QR login's frame polls the stand-in for a scan.
  bool wait_for_qr_poll(const std::function<bool(std::chrono::seconds)>& shown) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!shown(std::chrono::seconds(1))) continue;
      if (!journal_requests(sim_->journal(), "/ptlogin/qr_poll").empty()) return true;
    }
    return false;
  }

  void TearDown() override {
    // Whatever a failed test left running must not disturb the next ones.
    for (const auto& process : run_processes()) {
      ::kill(std::stoi(process.substr(0, process.find(':'))), SIGKILL);
    }
  }

  TempDir dir_;
  std::optional<Sim> sim_;
  fs::path tmp_;
  std::vector<std::string> env_;
  std::string deployment_extra_;
};

const std::string kTiming =
    "max_retry_count = 2\nretry_wait_time = 1\nload_page_timeout = 60\n"
    "load_login_iframe_timeout = 30\nlogin_timeout = 60\nlogin_finished_timeout = 30\n";

TEST_F(BrowserProcesses, SuccessfulLoginLeavesNoProfileAndNoProcess) {
  write_config("auto_login", kProcessPassword, kTiming);
  const RunResult result = run_kestrix(dir_.path(), std::chrono::seconds(240), env_);
  ASSERT_TRUE(has(result.log, "登录完成")) << result.output << result.log;
  ASSERT_TRUE(has(result.log, "本地保存skey信息")) << result.log;
  EXPECT_EQ(result.exit_status, 0) << result.output;
  expect_nothing_left();
}

TEST_F(BrowserProcesses, FailedLoginWithoutTerminalLeavesNoProcess) {
  write_config("auto_login", "wrong-Password-1357",
               "max_retry_count = 2\nretry_wait_time = 1\nload_page_timeout = 60\n"
               "load_login_iframe_timeout = 30\nlogin_timeout = 4\nlogin_finished_timeout = 10\n");
  const RunResult result = run_kestrix(dir_.path(), std::chrono::seconds(240), env_);
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_EQ(count_of(result.log, "次尝试登录出错"), 2u) << result.log;
  expect_nothing_left();
}

class BrowserProcessesWithoutChrome : public BrowserProcesses {
 protected:
  void SetUp() override {
    deployment_extra_ = "chrome_path = \"/nonexistent/chromium\"\n";
    BrowserProcesses::SetUp();
  }
};

// The driver starts but the browser it is given does not: the login ends with the advice for
// this system, and the driver it started is gone with it.
TEST_F(BrowserProcessesWithoutChrome, BrowserThatCannotStartLeavesNoDriver) {
  write_config("qr_login", "", kTiming);
  const RunResult result = run_kestrix(dir_.path(), std::chrono::seconds(120), env_);
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_TRUE(has(result.output, "sudo apt install chromium chromium-driver")) << result.output;
  EXPECT_FALSE(has(result.output, "当前电脑未发现合适版本chrome85版本")) << result.output;
  expect_nothing_left();
}

// Ctrl-C typed at the console or SIGTERM while a login runs: the program ends with 128 + the
// signal's number, and the login it cut short is no failure of the browser: no further attempt, no
// word of a missing Chrome, no download page opened, and nothing of the browser left.
TEST_F(BrowserProcesses, InterruptedLoginIsNoBrowserFailure) {
  struct Case {
    const char* name;
    const char* login_mode;
    int signo;
    bool typed;  // Ctrl-C on the terminal rather than a signal sent to the program
  };
  const Case cases[] = {
      {"Ctrl-C while the QR login waits for a scan", "qr_login", SIGINT, true},
      {"SIGTERM while the QR login waits for a scan", "qr_login", SIGTERM, false},
      {"Ctrl-C while the automatic login fills the login box", "auto_login", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.login_mode, kProcessPassword, kTiming);
    fs::remove(dir_.path() / "opened.txt");
    sim_->del("/__sim/journal");
    TerminalRun terminal(dir_.path(), env_);
    if (std::string(c.login_mode) == "qr_login") {
      ASSERT_TRUE(wait_for_qr_poll([&](std::chrono::seconds wait) {
        return terminal.wait_for("开始扫码登录流程", 1, wait);
      })) << "the login frame never waited for a scan\n" << terminal.output();
    } else {
      ASSERT_TRUE(terminal.wait_for("等待一会，确保登录键可以点击", 1, std::chrono::seconds(180)))
          << terminal.output();
    }
    ASSERT_GE(run_processes().size(), 3u) << "the program, its driver and the browser";

    if (c.typed) {
      terminal.type("\x03");
    } else {
      ::kill(terminal.pid(), c.signo);
    }
    const RunResult result = terminal.finish(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_status, 128 + c.signo) << result.output;
    EXPECT_TRUE(has(result.log, fmt::format("收到信号{}", c.signo))) << result.log;
    for (const char* text : {"当前电脑未发现合适版本chrome85版本", "出错啦", "次尝试登录出错", "使用便携版chrome",
                             "无法启动chromedriver或电脑上的chrome", "运行过程中出现未捕获的异常", "请按任意键继续"}) {
      EXPECT_FALSE(has(result.output + result.log, text)) << text << "\n" << result.output;
    }
    EXPECT_EQ(count_of(result.log, "正在初始化chrome driver"), 1u) << "no second attempt\n" << result.log;
    EXPECT_FALSE(fs::exists(dir_.path() / "opened.txt")) << read_file(dir_.path() / "opened.txt");
    expect_nothing_left();
  }
}

// SIGKILL, which the program cannot catch, during a login: the driver, the browser and its crash
// handlers (which detach themselves from the browser's process group) end within seconds all the
// same, and the browser's profile and temporary folders go with them.
TEST_F(BrowserProcesses, KilledProgramLeavesNoBrowserBehind) {
  struct Case {
    const char* name;
    const char* login_mode;
    const char* shown;  // killed once the console shows this (and, for the QR login, it polls)
  };
  const Case cases[] = {
      {"QR login waiting for a scan", "qr_login", "开始扫码登录流程"},
      {"automatic login filling the login box", "auto_login", "等待一会，确保登录键可以点击"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.login_mode, kProcessPassword, kTiming);
    sim_->del("/__sim/journal");
    BackgroundRun running(dir_.path(), ".e2e-output.txt", env_);
    if (std::string(c.login_mode) == "qr_login") {
      ASSERT_TRUE(wait_for_qr_poll([&](std::chrono::seconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
          if (has(read_file(dir_.path() / ".e2e-output.txt"), c.shown)) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
      })) << read_file(dir_.path() / ".e2e-output.txt");
    } else {
      ASSERT_TRUE(wait_for_output(running, c.shown)) << read_file(dir_.path() / ".e2e-output.txt");
    }
    const auto before = run_processes();
    ASSERT_GE(before.size(), 3u) << ::testing::PrintToString(before);
    // The counting reaches the detached crash handlers too.
    EXPECT_TRUE(std::any_of(before.begin(), before.end(),
                            [](const std::string& process) { return has(process, "crashpad"); }))
        << ::testing::PrintToString(before);
    EXPECT_FALSE(left_in(tmp_).empty()) << "the browser's profile is in the run's TMPDIR";

    running.kill_now();
    expect_nothing_left_within(std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace e2e
