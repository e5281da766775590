// The credential check and its renewals, run through the real program against the stand-in: the
// automatic and the QR login drive the real headless Chromium through chromedriver (the QR login
// drawing the frame's code in the console, which the tests read back as a phone would); the by-hand
// renewal needs no browser. The browser trusts the stand-in's CA the way a user's machine would:
// through the NSS certificate database in the test's own HOME.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "harness.h"
#include "support/qr_blocks.h"
#include "support/scoped_env.h"

namespace e2e {
namespace {

constexpr const char* kOldSkey = "@OldSkey01";
constexpr const char* kLoginPassword = "pw-Secret-8642";
constexpr const char* kHelperToken = "helperTokenA1B2C3";
constexpr const char* kCacheFile = ".cached/.saved_skey.账号一.json";

// Seconds since midnight of the log line holding `text` ("2020-11-18 09:05:03,042 ..."), or -1.
double log_time_of(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  const std::string stamp = log.substr(line + 11, 12);  // 09:05:03,042
  return std::stoi(stamp.substr(0, 2)) * 3600 + std::stoi(stamp.substr(3, 2)) * 60 +
         std::stoi(stamp.substr(6, 2)) + std::stoi(stamp.substr(9, 3)) / 1000.0;
}

// A working directory prepared by the stand-in, with a HOME whose NSS database trusts the
// stand-in's CA, and the browser arguments that Chromium needs as root in a container.
class LoginRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "the login tests need Chromium";
    ASSERT_TRUE(fs::exists("/usr/bin/chromedriver")) << "the login tests need chromedriver";
    ASSERT_TRUE(fs::exists("/usr/bin/certutil")) << "the login tests need certutil (libnss3-tools)";
    sim_.emplace(dir_.path());

    home_ = dir_.path() / "home";
    fs::create_directories(home_ / ".pki" / "nssdb");
    const std::string db = "sql:" + (home_ / ".pki" / "nssdb").string();
    run_or_fail("certutil -d " + db + " -N --empty-password");
    run_or_fail("certutil -d " + db + " -A -t C,, -n kestrix-sim -i " +
                (dir_.path() / "sim-ca.pem").string());

    const std::string deployment = read_file(dir_.path() / "deployment.toml");
    write_file(dir_.path() / "deployment.toml",
               deployment +
                   "browser_extra_args = [\"--no-sandbox\", \"--disable-dev-shm-usage\", "
                   "\"--disable-gpu\", \"--no-first-run\", \"--disable-background-networking\", "
                   "\"--disable-component-update\", \"--disable-sync\"]\n");
    env_ = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string()};
    // The program inherits this process's environment first, so set it here as well.
    home_env_.emplace("HOME", home_.string());
    xdg_env_.emplace("XDG_CONFIG_HOME", (home_ / ".config").string());
  }
  void TearDown() override {
    xdg_env_.reset();
    home_env_.reset();
  }

  Sim& sim() { return *sim_; }

  // One account, whose skey the stand-in has expired.
  void load_expired_account() {
    sim().load_scenario({{"accounts",
                          Json::array({{{"qq", kQQ},
                                        {"name", "账号一"},
                                        {"uin", kUin},
                                        {"skey", kOldSkey},
                                        {"skey_valid", false},
                                        {"password", kLoginPassword}}})}});
  }

  void write_config(const std::string& login_mode, const std::string& password,
                    const std::string& login_timing) {
    const std::string pages = "https://" + sim().info()["hosts"]["pages"].get<std::string>();
    write_file(dir_.path() / "config.toml",
               "[common]\n"
               "readme_page = \"" + pages + "/README.html\"\n"
               "changelog_page = \"" + pages + "/CHANGELOG.html\"\n"
               "run_in_headless_mode = true\n"
               "[common.login]\n" + login_timing +
               "\n[[account_configs]]\n"
               "name = \"账号一\"\n"
               "login_mode = \"" + login_mode + "\"\n"
               "cannot_band_dnf = true\n"
               "[account_configs.function_switches]\n"
               "get_djc = false\nget_xinyue = false\nget_credit_xinyue_gift = false\n"
               "get_heizuan_gift = false\nget_xinyue_sailiyam = false\nget_qq_video = false\n"
               "get_dnf_female_mage_awaken = false\nmake_wish = false\n"
               "[account_configs.account_info]\n"
               "uin = \"" + std::string(kUin) + "\"\n"
               "skey = \"" + std::string(kOldSkey) + "\"\n"
               "account = \"" + std::string(kQQ) + "\"\n"
               "password = \"" + password + "\"\n"
               "[account_configs.mobile_game_role_info]\n"
               "game_name = \"无\"\n"
               "[account_configs.dnf_helper_info]\n"
               "token = \"" + std::string(kHelperToken) + "\"\n");
  }

  RunResult run(std::chrono::seconds timeout = std::chrono::seconds(280)) {
    RunResult result = run_kestrix(dir_.path(), timeout, env_);
    outputs_ += result.output + "\n" + result.log + "\n";
    return result;
  }

  std::string current_skey() {
    const Json state = sim().get("/__sim/state");
    for (const auto& account : state["accounts"]) {
      if (account["qq"] == kQQ) return account["skey"].get<std::string>();
    }
    ADD_FAILURE() << "no account " << kQQ;
    return "";
  }

  // No skey (configured or renewed), password or helper token in any output of the test's runs.
  void expect_no_secrets_in_outputs(const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(outputs_.find(secret), std::string::npos) << "in the clear: " << secret;
    }
  }

  // The renewed credentials in the cache file: uin, the protected skey and the vuserid (when the
  // video page set one), mode 0600.
  void expect_cache_file(const std::string& new_skey, bool with_vuserid = true) {
    const fs::path path = dir_.path() / kCacheFile;
    ASSERT_TRUE(fs::exists(path));
    const std::string text = read_file(path);
    const Json cache = Json::parse(text);
    EXPECT_EQ(cache["uin"], kUin);
    EXPECT_TRUE(cache["skey"].get<std::string>().starts_with("kxgcm2:")) << text;
    EXPECT_EQ(text.find(new_skey), std::string::npos) << text;
    EXPECT_EQ(cache["vuserid"].get<std::string>().empty(), !with_vuserid) << text;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // Every request after the login that carries an skey carries the new one.
  void expect_later_requests_carry(const std::string& new_skey, const std::string& login_target) {
    const Json journal = sim().journal();
    std::size_t login_at = journal.size();
    for (std::size_t i = 0; i < journal.size(); ++i) {
      if (journal[i]["target"].get<std::string>().find(login_target) != std::string::npos &&
          journal[i]["rejected"] == "") {
        login_at = i;
      }
    }
    ASSERT_LT(login_at, journal.size()) << "no successful login request in the journal";
    int with_skey = 0;
    for (std::size_t i = login_at + 1; i < journal.size(); ++i) {
      const std::string cookie = journal[i]["headers"].value("Cookie", "");
      if (cookie.find("skey=") == std::string::npos) continue;
      ++with_skey;
      EXPECT_NE(cookie.find("skey=" + new_skey), std::string::npos)
          << journal[i]["target"] << ": " << cookie;
    }
    EXPECT_GT(with_skey, 0) << "no request after the login";
    EXPECT_FALSE(journal_requests(journal, "jfcloud_flow", "djcapp").empty());
  }

  TempDir dir_;
  std::optional<Sim> sim_;
  fs::path home_;
  std::vector<std::string> env_;
  std::optional<kestrix::test::ScopedEnv> home_env_, xdg_env_;
  std::string outputs_;
};

constexpr const char* kRenewalFailedWarning =
    "账号 账号一 的登录凭据已过期，本次运行未能重新获取，请检查登录方式或手动更新";

const std::string kBrowserTiming =
    "max_retry_count = 2\nretry_wait_time = 1\nload_page_timeout = 60\n"
    "load_login_iframe_timeout = 30\nlogin_timeout = 60\nlogin_finished_timeout = 30\n";

TEST_F(LoginRun, AutoLoginRenewsAnExpiredSkeyAndTheNextRunUsesTheCache) {
  load_expired_account();
  write_config("auto_login", kLoginPassword, kBrowserTiming);

  const RunResult first = run();
  ASSERT_NE(first.exit_status, -1000) << first.output;
  const std::string new_skey = current_skey();
  ASSERT_NE(new_skey, kOldSkey) << "no login reached the stand-in\n" << first.log;

  EXPECT_EQ(count_of(first.log, "账号(账号一)的skey已过期，即将尝试更新skey"), 1u) << first.log;
  for (const char* line : {"即将开始自动登录，无需任何手动操作，等待其完成即可", "已配置使用headless模式运行chrome",
                           "使用自带chrome", "开始账密自动登录流程", "等待一会，确保登录键可以点击",
                           "登录完成", "本地保存skey信息，具体内容如下："}) {
    EXPECT_NE(first.log.find(line), std::string::npos) << line << "\n" << first.log;
  }
  EXPECT_EQ(first.log.find("内完成账密自动登录操作"), std::string::npos)
      << "no time limit shown without human operation";
  // The pause comes after both fields are filled and before the click.
  const double filled = log_time_of(first.log, "等待一会，确保登录键可以点击");
  const double waiting = log_time_of(first.log, "等待登录完成（也就是#loginIframe#login登录框消失）");
  EXPECT_GE(waiting - filled, 3.0);
  expect_later_requests_carry(new_skey, "/ptlogin/login");
  expect_cache_file(new_skey);

  // The next run starts from the cache: no expiry, no browser.
  sim().del("/__sim/journal");
  const RunResult second = run();
  EXPECT_EQ(second.exit_status, first.exit_status) << second.output;
  EXPECT_EQ(second.log.find("skey已过期"), std::string::npos) << second.log;
  EXPECT_EQ(second.log.find("即将开始自动登录"), std::string::npos);
  EXPECT_NE(second.log.find("读取本地缓存的skey信息，具体内容如下："), std::string::npos);
  const Json journal = sim().journal();
  EXPECT_TRUE(journal_requests(journal, "/ptlogin/").empty());
  const auto balance = journal_requests(journal, "jfcloud_flow", "djcapp");
  ASSERT_FALSE(balance.empty());
  for (const auto& request : balance) {
    EXPECT_NE(request["headers"].value("Cookie", "").find("skey=" + new_skey), std::string::npos);
    EXPECT_EQ(request["rejected"], "");
  }

  expect_no_secrets_in_outputs({kOldSkey, new_skey, kLoginPassword, kHelperToken});
}

// The program's output while it runs in the background, until the console shows `count` QR codes
// (each read back from its half blocks) or the program ends or `timeout` passes.
std::vector<std::string> wait_for_drawn_codes(BackgroundRun& running, const fs::path& output,
                                              std::size_t count, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> codes;
  while (std::chrono::steady_clock::now() < deadline && running.running()) {
    codes = kestrix::test::drawn_qr_payloads(read_file(output));
    if (codes.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return codes;
}

// Without a desktop (the tests give the program none) the code is drawn in the console: it is the
// code the login frame shows, and scanning it logs in.
TEST_F(LoginRun, QrLoginDrawsTheFramesCodeInTheConsoleAndCompletesOnceItIsScanned) {
  load_expired_account();
  write_config("qr_login", "", kBrowserTiming);
  // The video page fails: the login still succeeds after the five looks, without a vuserid.
  sim().fault({{"host", "video_site_host"}, {"path", "/film/"}, {"kind", "html"}, {"count", 10}});

  const fs::path output = dir_.path() / ".e2e-output.txt";
  BackgroundRun running(dir_.path(), output.filename().string(), env_);
  const std::vector<std::string> codes = wait_for_drawn_codes(running, output, 1, std::chrono::seconds(240));
  ASSERT_EQ(codes.size(), 1u) << read_file(output);
  const Json shown = sim().get("/__sim/qr_codes");
  ASSERT_EQ(shown["codes"].size(), 1u) << shown.dump();
  EXPECT_EQ(codes[0], shown["current"]) << "the console's code is the frame's";
  sim().post("/__sim/qr_scan", {{"qq", kQQ}, {"payload", codes[0]}});
  const RunResult result = running.finish(std::chrono::seconds(280));
  outputs_ += result.output + "\n" + result.log + "\n";
  EXPECT_EQ(result.exit_status, 0) << result.output;

  const std::string new_skey = current_skey();
  ASSERT_NE(new_skey, kOldSkey) << result.log;
  const std::size_t limit = result.log.find("请在60s内完成扫码登录操作");
  const std::size_t start = result.log.find("开始扫码登录流程");
  EXPECT_NE(limit, std::string::npos) << result.log;
  EXPECT_LT(limit, start);
  EXPECT_NE(result.log.find("即将开始扫码登录，请在弹出的网页中扫码登录~"), std::string::npos);
  // The console says how long is left; the log notes the code was shown but never holds it.
  EXPECT_NE(result.output.find("请使用手机QQ扫描下方二维码登录，剩余"), std::string::npos) << result.output;
  EXPECT_EQ(count_of(result.log, "已在控制台显示登录二维码，剩余"), 1u) << result.log;
  EXPECT_EQ(result.log.find(codes[0]), std::string::npos);
  EXPECT_EQ(result.log.find("未能读取登录框中的二维码"), std::string::npos);
  expect_later_requests_carry(new_skey, "/ptlogin/qr_poll");
  expect_cache_file(new_skey, false);
  // Five looks, a second apart, before the login gives up on vuserid.
  EXPECT_GE(log_time_of(result.log, "本地保存skey信息") -
                log_time_of(result.log, "转到qq视频界面，从而可以获取vuserid"),
            5.0);
  expect_no_secrets_in_outputs({kOldSkey, new_skey, kHelperToken});
}

// A code expires and the frame loads a new one: the console draws the new one too, and only the
// new one logs in.
TEST_F(LoginRun, QrCodeIsDrawnAgainWhenTheFrameShowsANewOne) {
  load_expired_account();
  write_config("qr_login", "", kBrowserTiming);
  sim().post("/__sim/qr_lifetime", {{"seconds", 4}, {"refreshes", 1}});

  const fs::path output = dir_.path() / ".e2e-output.txt";
  BackgroundRun running(dir_.path(), output.filename().string(), env_);
  const std::vector<std::string> codes = wait_for_drawn_codes(running, output, 2, std::chrono::seconds(240));
  ASSERT_EQ(codes.size(), 2u) << read_file(output);
  const Json shown = sim().get("/__sim/qr_codes");
  EXPECT_EQ(shown["codes"], Json(codes)) << "each code the frame showed, drawn once";
  EXPECT_THROW(sim().post("/__sim/qr_scan", {{"qq", kQQ}, {"payload", codes[0]}}), std::runtime_error)
      << "the first code has expired";
  sim().post("/__sim/qr_scan", {{"qq", kQQ}, {"payload", codes[1]}});
  const RunResult result = running.finish(std::chrono::seconds(280));
  outputs_ += result.output + "\n" + result.log + "\n";
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(current_skey(), kOldSkey) << result.log;
  EXPECT_EQ(count_of(result.log, "已在控制台显示登录二维码，剩余"), 2u) << result.log;
}

// A QR image that can't be read (the frame's image address answers with a page): one warning says
// so, nothing is drawn, and the login waits on as before, so that a scan still logs in.
TEST_F(LoginRun, UnreadableQrImageIsOneWarningAndTheLoginWaitsOn) {
  load_expired_account();
  write_config("qr_login", "", kBrowserTiming);
  sim().fault({{"host", "dnf_site_host"}, {"path", "/ptlogin/ptqrshow"}, {"kind", "html"}, {"count", 100}});

  const fs::path output = dir_.path() / ".e2e-output.txt";
  const std::string warning = "未能读取登录框中的二维码（";
  BackgroundRun running(dir_.path(), output.filename().string(), env_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (std::chrono::steady_clock::now() < deadline && running.running() &&
         read_file(output).find(warning) == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_NE(read_file(output).find(warning), std::string::npos) << read_file(output);
  sim().post("/__sim/qr_scan", {{"qq", kQQ}});
  const RunResult result = running.finish(std::chrono::seconds(280));
  outputs_ += result.output + "\n" + result.log + "\n";
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(current_skey(), kOldSkey) << result.log;
  EXPECT_EQ(count_of(result.log, warning), 1u) << result.log;
  EXPECT_EQ(result.log.find("已在控制台显示登录二维码"), std::string::npos);
  EXPECT_TRUE(kestrix::test::drawn_qr_payloads(result.output).empty());
}

TEST_F(LoginRun, LoginThatFailsEveryAttemptEndsTheRun) {
  load_expired_account();
  write_config("auto_login", "wrong-Password-1357",
               "max_retry_count = 3\nretry_wait_time = 1\nload_page_timeout = 60\n"
               "load_login_iframe_timeout = 30\nlogin_timeout = 4\nlogin_finished_timeout = 10\n");

  const RunResult result = run();
  EXPECT_EQ(result.exit_status, 1) << result.output;
  // The last attempt's message promises no retry: it says that every attempt failed.
  for (const std::string line : {"第1/3次尝试登录出错，等待1秒后重试", "第2/3次尝试登录出错，等待1秒后重试",
                                  "第3/3次尝试登录出错，3次尝试均已失败，本次登录结束"}) {
    EXPECT_EQ(count_of(result.log, line), 1u) << line << "\n" << result.log;
  }
  EXPECT_EQ(count_of(result.log, "3/3次尝试登录出错，等待"), 0u);
  EXPECT_NE(result.output.find("运行过程中出现未捕获的异常"), std::string::npos) << result.output;
  const auto logins = journal_requests(sim().journal(), "/ptlogin/login");
  EXPECT_EQ(logins.size(), 3u);
  for (const auto& request : logins) EXPECT_NE(request["rejected"], "");
  EXPECT_EQ(current_skey(), kOldSkey);
  EXPECT_FALSE(fs::exists(dir_.path() / kCacheFile));
  EXPECT_EQ(count_of(result.log, kRenewalFailedWarning), 1u) << result.log;
  expect_no_secrets_in_outputs({kOldSkey, "wrong-Password-1357", kHelperToken});
}

TEST_F(LoginRun, ByHandRenewalShowsTheStepsStartsTheEditorAndExits) {
  load_expired_account();
  write_config("by_hand", kLoginPassword, "");
  write_file(dir_.path() / "npp_portable" / "notepad++.exe",
             "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> editor_args.txt; done\n");
  fs::permissions(dir_.path() / "npp_portable" / "notepad++.exe", fs::perms::owner_all);
  env_.push_back("WAYLAND_DISPLAY=kestrix-e2e");  // a display, so that the clipboard is used

  const RunResult result = run(std::chrono::seconds(120));
  EXPECT_EQ(result.exit_status, 255) << result.output;
  EXPECT_NE(result.output.find("skey过期，请按下列步骤获取最新skey并更新到配置中"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("具体信息为：ret=-990301 msg=登录态失效，请重新登录"), std::string::npos);
  EXPECT_NE(result.output.find("完成上述操作后点击回车键即可退出程序，重新运行即可..."), std::string::npos);
  EXPECT_EQ(result.log.find("即将开始"), std::string::npos) << "no browser login in the by-hand mode";

  // The editor runs on its own; give it a moment to write down its arguments.
  const fs::path args = dir_.path() / "editor_args.txt";
  for (int i = 0; i < 100 && read_file(args) != "-n53\n./config.toml\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(read_file(args), "-n53\n./config.toml\n");

  // The snippet that reads the cookies went to the clipboard, and the page opened in the browser
  // (the two helpers run side by side, so in either order).
  const std::string page = "https://" + sim().info()["hosts"]["dnf_site_host"].get<std::string>() +
                           "/lbact/a20200716wgmhz/index.html?wg_ad_from=loginfloatad";
  std::vector<std::string> calls = result.desktop_calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"wl-copy", "xdg-open " + page}));
  ASSERT_EQ(result.copied.size(), 1u);
  EXPECT_NE(result.copied[0].find("document.cookie"), std::string::npos) << result.copied[0];
  EXPECT_EQ(count_of(result.log, kRenewalFailedWarning), 1u) << result.log;
  expect_no_secrets_in_outputs({kOldSkey, kLoginPassword, kHelperToken});
}

// After a run that renewed the credential: the credential lines after the second overview, the
// times kept in the cache for the next run, and a diagnostic report that holds none of the
// secrets of the run (configured and renewed skeys, the password, the helper token, the cache's
// protected skey, the deployment's keys) anywhere in its raw bytes.
TEST_F(LoginRun, CredentialLinesAfterTheRunAndADiagnosticReportWithoutSecrets) {
  load_expired_account();
  write_config("auto_login", kLoginPassword, kBrowserTiming);
  const RunResult first = run();
  ASSERT_EQ(first.exit_status, 0) << first.output;
  const std::string new_skey = current_skey();
  ASSERT_NE(new_skey, kOldSkey);

  const std::size_t overview = first.log.rfind("运行完毕展示账号概览");
  const std::size_t line = first.log.find("账号 账号一 的登录凭据已使用不到 1 小时，最近一次确认于 ");
  const std::size_t warning = first.log.find("账号 账号一 的登录凭据在本次运行中已过期，已重新获取");
  ASSERT_NE(overview, std::string::npos);
  EXPECT_TRUE(line != std::string::npos && line > overview) << first.log;
  EXPECT_TRUE(warning != std::string::npos && warning > line) << first.log;
  const Json cache = Json::parse(read_file(dir_.path() / kCacheFile));
  EXPECT_TRUE(cache["obtained_at"].is_number_integer()) << cache.dump();
  EXPECT_GE(cache["last_verified_at"].get<std::int64_t>(), cache["obtained_at"].get<std::int64_t>());

  // The next run keeps the credential: its line without a warning.
  const RunResult second = run();
  EXPECT_EQ(count_of(second.log, "账号 账号一 的登录凭据已使用不到 1 小时，最近一次确认于 "), 1u) << second.log;
  EXPECT_EQ(second.log.find("已重新获取"), std::string::npos);

  const RunResult diagnose = run_kestrix(dir_.path(), std::chrono::seconds(60), env_, {"--diagnose"});
  ASSERT_EQ(diagnose.exit_status, 0) << diagnose.output;
  fs::path report;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().starts_with("kestrix-diagnose-")) report = entry.path();
  }
  ASSERT_FALSE(report.empty()) << diagnose.output;
  EXPECT_NE(diagnose.output.find("诊断报告已写入：" + fs::canonical(report).string()), std::string::npos)
      << diagnose.output;
  struct stat st {};
  ASSERT_EQ(::stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = read_file(report);
  for (const char* heading :
       {"===== 版本 =====", "===== 系统 =====", "===== 配置文件 config.toml =====",
        "===== 配置文件 config.toml.local =====\n文件不存在", "===== 配置文件 deployment.toml =====",
        "===== 本地状态文件", ".db/db.json", "===== skey缓存 =====", "skey: 已加密，本机可以解密",
        "===== 最近一次运行的日志 logs/", "账号 账号一 的登录凭据已使用不到 1 小时"}) {
    EXPECT_NE(text.find(heading), std::string::npos) << heading << "\n" << text;
  }
  EXPECT_EQ(text.find("获取时间: 未知"), std::string::npos);
  EXPECT_NE(text.find(R"x("password": "pw***(14)")x"), std::string::npos) << "masked in its place";

  std::vector<std::string> secrets = {kOldSkey, new_skey, kLoginPassword, kHelperToken, kUin,
                                      cache["skey"].get<std::string>()};
  const Json state = sim().get("/__sim/state");  // kept: the loop walks a member of it
  for (const auto& account : state["accounts"]) secrets.push_back(account["skey"]);
  const toml::table deployment = toml::parse_file((dir_.path() / "deployment.toml").string());
  for (const char* key : {"djc_aes_key", "counter_app_key"}) {
    secrets.push_back(deployment[key].value_or(std::string()));
  }
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << "in the clear: " << secret;
  }
}

}  // namespace
}  // namespace e2e
