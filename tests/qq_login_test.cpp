// The browser login without a browser: the cookie merge and the result, the browser's switches,
// preparing the portable browser (the missing archive, unpacking) on Windows and the installed one
// elsewhere, and the attempt loop when no browser can be started.
// The login against the real browser is covered end to end (tests/e2e/login_e2e_test.cpp).
#include "login/qq_login.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/deployment.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/log.h"
#include "core/unattended.h"
#include "support/fake_desktop.h"
#include "support/log_capture.h"
#include "support/saved_deployment.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

TEST(LoginCookies, FirstNonEmptyValueWinsAndMissingOnesAreEmpty) {
  std::vector<WebCookie> cookies = {{"uin", "o0123456789", "", ""}, {"skey", "", "", ""},
                                    {"pt_key", "k", "", ""}};
  QQLogin::merge_cookies(cookies, {{"uin", "o999", "", ""},      // the login page's value wins
                                   {"skey", "@late", "", ""},   // appended: only an empty one before
                                   {"vuserid", "12345", "", ""},
                                   {"vuserid", "678", "", ""}});  // one with a value is there now
  ASSERT_EQ(cookies.size(), 5u);
  const LoginResult result = QQLogin::make_result(cookies);
  EXPECT_EQ(result.uin, "o0123456789");
  EXPECT_EQ(result.skey, "") << "the first skey cookie counts, even an empty one";
  EXPECT_EQ(result.vuserid, "12345");

  const LoginResult none = QQLogin::make_result({{"other", "x", "", ""}});
  EXPECT_EQ(none.uin + none.skey + none.vuserid, "");
}

TEST(BrowserSwitchesTest, HeadlessWithoutADisplayAndNoSandboxAsRootEachWithItsLine) {
  struct Case {
    bool headless_setting, has_display, as_root;
    std::vector<std::string> extra, args;
    std::size_t notes;
  };
  const std::vector<Case> cases = {
      {false, true, false, {}, {}, 0},
      {true, true, false, {}, {"--headless"}, 1},
      {false, false, false, {}, {"--headless"}, 1},
      {true, false, false, {}, {"--headless"}, 1},  // one reason is enough
      {false, true, true, {"--lang=zh-CN"}, {"--no-sandbox", "--lang=zh-CN"}, 1},
      {false, false, true, {"--no-sandbox"}, {"--headless", "--no-sandbox"}, 1},  // not twice
      {false, false, false, {"--headless"}, {"--headless"}, 1},
  };
  for (const Case& c : cases) {
    const BrowserSwitches s = browser_switches(c.headless_setting, c.has_display, c.as_root, c.extra);
    EXPECT_EQ(s.args, c.args) << c.headless_setting << c.has_display << c.as_root;
    EXPECT_EQ(s.notes.size(), c.notes) << c.headless_setting << c.has_display << c.as_root;
  }
  EXPECT_EQ(browser_switches(true, true, false, {}).notes.front(), "已配置使用headless模式运行chrome");
  EXPECT_NE(browser_switches(false, false, false, {}).notes.front().find("DISPLAY"), std::string::npos);
  EXPECT_NE(browser_switches(false, true, true, {}).notes.front().find("root"), std::string::npos);
}

// A working directory with a stand-in ChromeDriver that only records that it was started and
// then exits, so no browser session can ever start. The desktop is a Windows one (where the
// portable browser exists) unless a test says otherwise.
class BrowserPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.enter();
    deployment().chromedriver_path = "fake_chromedriver.sh";
    deployment().chrome_path = "";
    deployment().portable_chrome_archive = "chrome_portable_85.0.4183.59.7z";
    deployment().portable_chrome_dir = "chrome_portable_85.0.4183.59";
    deployment().portable_chrome_exe = "chrome_portable_85.0.4183.59/chrome.exe";
    deployment().archiver_path = "bandizip_portable/bz.exe";
    deployment().netdisk_share_page = "https://netdisk.example/share";
    std::ofstream("fake_chromedriver.sh") << "#!/bin/sh\necho started >> driver_starts.txt\nexit 1\n";
    fs::permissions("fake_chromedriver.sh", fs::perms::owner_all);

    common_.readme_page = "http://127.0.0.1:1/README.html";
    common_.login.retry_wait_time = 0;
    previous_desktop_ = set_desktop(std::make_unique<test::FakeDesktop>(true, &desktop_log_));
  }
  void TearDown() override {
    set_desktop(std::move(previous_desktop_));
    reset_unattended_state_for_tests();
  }

  int driver_starts() const {
    std::ifstream in(dir_ / "driver_starts.txt");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // The first line of each entry logged.
  std::vector<std::string> first_lines() const {
    std::vector<std::string> lines;
    for (const std::string& text : log_.lines()) lines.push_back(text.substr(0, text.find('\n')));
    return lines;
  }
  bool logged(const std::string& line) {
    const auto lines = first_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test::ScratchDir dir_{"kestrix_qq_login_test"};
  test::SavedDeployment saved_deployment_;
  CommonConfig common_;
  test::DesktopLog desktop_log_;
  std::vector<std::string>& calls_ = desktop_log_.calls;
  std::shared_ptr<Desktop> previous_desktop_;
  test::LogCapture log_;
};

TEST_F(BrowserPreparation, MissingArchiveTellsWhereToGetItAndExits) {
  for (const bool force_portable : {false, true}) {
    desktop_log_.clear();
    fs::remove(dir_ / "driver_starts.txt");
    fs::create_directories("chrome_portable_85.0.4183.59");  // unpacked before: still needs the archive
    common_.force_use_portable_chrome = force_portable;
    QQLogin login(common_);
    try {
      login.qr_login();
      ADD_FAILURE() << "the program must end";
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.status(), -1);
    }
    const std::string zip = "chrome_portable_85.0.4183.59.7z";
    const std::vector<std::string> expected = {
        "box [出错啦] 当前电脑未发现合适版本chrome85版本，且当前目录无便携版chrome的压缩包(" + zip + ")\n"
        "请在稍后打开的网盘页面中下载[" + zip + "]，并放到小助手的exe所在目录（注意：是把这个压缩包原原本本地放到这个目录里，而不是解压后再放过来！！！），然后重新打开程序~\n"
        "如果之前版本已经下载过这个文件，可以直接去之前版本复制过来~不需要再下载一次~\n",
        "url https://netdisk.example/share", "pause"};
    EXPECT_EQ(calls_, expected);
    ASSERT_EQ(desktop_log_.boxes.size(), 1u);
    EXPECT_EQ(desktop_log_.boxes[0].style, MessageBoxStyle::Error);
    // The installed browser is tried (its driver started) only without the switch.
    EXPECT_EQ(driver_starts() > 0, !force_portable);
    EXPECT_FALSE(logged("使用自带chrome"));
  }
}

TEST_F(BrowserPreparation, ArchiveIsUnpackedOnlyWhenItsDirectoryIsMissing) {
  std::ofstream("chrome_portable_85.0.4183.59.7z") << "archive";
  common_.login.max_retry_count = 1;
  common_.force_use_portable_chrome = true;

  EXPECT_FALSE(QQLogin(common_).qr_login().has_value());
  const std::vector<std::string> expected = {"start " + (dir_ / "bandizip_portable/bz.exe").string() +
                                             " x -target:auto " +
                                             (dir_ / "chrome_portable_85.0.4183.59.7z").string() + " (wait)"};
  EXPECT_EQ(calls_, expected);
  EXPECT_TRUE(logged("自动解压便携版chrome到当前目录"));

  calls_.clear();
  fs::create_directories("chrome_portable_85.0.4183.59");
  EXPECT_FALSE(QQLogin(common_).qr_login().has_value());
  EXPECT_TRUE(calls_.empty()) << calls_.front();
}

TEST_F(BrowserPreparation, EveryAttemptFailsWithoutABrowser) {
  std::ofstream("chrome_portable_85.0.4183.59.7z") << "archive";
  fs::create_directories("chrome_portable_85.0.4183.59");
  common_.login.max_retry_count = 3;
  common_.run_in_headless_mode = true;

  EXPECT_FALSE(QQLogin(common_).login("123456789", "secret-password").has_value());

  std::vector<std::string> attempts;
  for (const auto& line : first_lines()) {
    if (line.starts_with("第")) attempts.push_back(line);
  }
  const std::vector<std::string> expected = {"第1/3次尝试登录出错，等待0秒后重试",
                                             "第2/3次尝试登录出错，等待0秒后重试",
                                             "第3/3次尝试登录出错，3次尝试均已失败，本次登录结束"};
  EXPECT_EQ(attempts, expected);
  EXPECT_TRUE(logged("即将开始自动登录，无需任何手动操作，等待其完成即可"));
  EXPECT_TRUE(logged("已配置使用headless模式运行chrome"));
  EXPECT_FALSE(logged("打开活动界面"));
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("secret-password"), std::string::npos);
}

// Elsewhere than on Windows there is no portable browser: an installed browser that can't start
// ends the login at once, with what to install or set, and never the Windows archive's box.
TEST_F(BrowserPreparation, OutsideWindowsABrowserThatCannotStartSaysWhatToInstall) {
  set_desktop(std::make_unique<test::FakeDesktop>(false, &desktop_log_));
  for (const bool force_portable : {false, true}) {
    calls_.clear();
    fs::remove(dir_ / "driver_starts.txt");
    common_.force_use_portable_chrome = force_portable;
    common_.login.max_retry_count = 3;
    QQLogin login(common_);
    EXPECT_THROW(login.login("123456789", "secret-password"), BrowserUnavailable);
    EXPECT_TRUE(calls_.empty()) << calls_.front();
    EXPECT_GT(driver_starts(), 0);
  }
  std::size_t advice = 0;
  for (const std::string& line : log_.lines()) {
    if (line.find("sudo apt install chromium chromium-driver") == std::string::npos) continue;
    ++advice;
    EXPECT_NE(line.find("chromedriver_path = \"fake_chromedriver.sh\""), std::string::npos) << line;
  }
  EXPECT_EQ(advice, 2u) << "once per login";
  std::size_t attempts = 0;
  for (const std::string& line : first_lines()) {
    if (line.find("正在初始化chrome driver，用以进行【账密自动登录】相关操作") != std::string::npos) ++attempts;
  }
  EXPECT_EQ(attempts, 2u) << "no second attempt";
  EXPECT_FALSE(logged("第1/3次尝试登录出错，等待0秒后重试"));
}

// With nobody at the screen a missing archive fails this login instead of ending the program,
// so that the other accounts still get their work.
TEST_F(BrowserPreparation, UnattendedMissingArchiveFailsTheLoginWithoutEndingTheProgram) {
  enter_unattended_mode();
  common_.force_use_portable_chrome = true;
  QQLogin login(common_);
  try {
    login.qr_login();
    ADD_FAILURE() << "the login must fail";
  } catch (const BrowserUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("chrome_portable_85.0.4183.59.7z"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kestrix
