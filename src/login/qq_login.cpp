// The browser login: preparing Chrome, the attempt loop, the steps through the QQ login box and
// the tear-down of each browser.
#include "login/qq_login.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <utility>

#include "config/deployment.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/log.h"
#include "core/process.h"
#include "core/system_info.h"
#include "core/unattended.h"
#include "core/util.h"
#include "login/console_qr.h"
#include "maintenance/update.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Element ids of the login page and of the QQ login box inside its frame.
constexpr const char* kLoginButton = "dologin";
constexpr const char* kLoginFrame = "loginIframe";
constexpr const char* kSwitcherPlogin = "switcher_plogin";
constexpr const char* kAccountInput = "u";
constexpr const char* kPasswordInput = "p";
constexpr const char* kSubmitButton = "login_button";
constexpr const char* kLoginBox = "login";
constexpr const char* kLoggedIn = "logined";
constexpr const char* kQrImage = "qrlogin_img";

// While the QR code is drawn in the console: how often the frame is looked at for a new code,
// after how many failed reads a warning says so, and how often the time left is repeated.
constexpr double kQrLookInterval = 2;
constexpr int kQrFailedReadsBeforeWarning = 5;
constexpr auto kQrReminderInterval = std::chrono::seconds(60);

constexpr int kWindowWidth = 1936;
constexpr int kWindowHeight = 1056;
constexpr int kVuseridLooks = 5;

// A file beside the program, as an absolute path against the working directory.
std::string beside_program(const std::string& path) {
  return fs::absolute(fs::path(path)).lexically_normal().string();
}

// The program is being interrupted (Ctrl-C, SIGTERM): whatever just failed failed because the
// interruption's clean-up ended the browser, not because the browser is unusable. Nothing more is
// tried, shown or opened; the interruption's handling ends the program.
void stop_if_interrupted() {
  if (!interruption_in_progress()) return;
  KLOG_DEBUG("the login stops: the program is being interrupted");
  wait_for_interrupted_end();
}

// The portable browser's archive is missing: tell the user where to get it, then end.
[[noreturn]] void exit_for_missing_archive(const CommonConfig& cfg, const fs::path& archive) {
  const std::string zip_name = archive.filename().string();
  const std::string text = fmt::format(
      "当前电脑未发现合适版本chrome85版本，且当前目录无便携版chrome的压缩包({zip_name})\n"
      "请在稍后打开的网盘页面中下载[{zip_name}]，并放到小助手的exe所在目录（注意：是把这个压缩包原原本本地"
      "放到这个目录里，而不是解压后再放过来！！！），然后重新打开程序~\n"
      "如果之前版本已经下载过这个文件，可以直接去之前版本复制过来~不需要再下载一次~\n",
      fmt::arg("zip_name", zip_name));
  desktop()->message_box(text, "出错啦", MessageBoxStyle::Error);
  desktop()->open_url(get_netdisk_addr(cfg));
  desktop()->pause();
  // Nobody is there to fetch the archive: this account's login fails, the others go on.
  if (unattended()) throw BrowserUnavailable("当前目录无便携版chrome的压缩包(" + zip_name + ")");
  request_exit(-1);
}

// What a user of a system without the portable browser does when the installed one can't start.
std::string installed_browser_advice(const std::string& reason) {
  const DeploymentConfig& d = deployment();
  return fmt::format(
      "无法启动chromedriver或chrome（{}），浏览器登录需要本机安装的chromium（或chrome）及与其版本一致的"
      "chromedriver：\n"
      "  Debian/Ubuntu：sudo apt install chromium chromium-driver\n"
      "  Fedora：sudo dnf install chromium chromedriver\n"
      "或在deployment.toml中将chromedriver_path和chrome_path设为它们的完整路径"
      "（当前chromedriver_path = \"{}\"，chrome_path = \"{}\"）",
      reason, log::outside(d.chromedriver_path), log::outside(d.chrome_path));
}

}  // namespace

BrowserSwitches browser_switches(bool headless_setting, bool has_display, bool as_root,
                                 const std::vector<std::string>& extra) {
  BrowserSwitches out;
  const auto has = [&extra](std::string_view arg) {
    return std::find(extra.begin(), extra.end(), arg) != extra.end();
  };
  if (headless_setting) {
    out.notes.emplace_back("已配置使用headless模式运行chrome");
    out.args.emplace_back("--headless");
  } else if (!has_display) {
    out.notes.emplace_back("当前环境没有图形界面（未设置DISPLAY或WAYLAND_DISPLAY），将以headless模式运行chrome，"
                           "扫码登录的二维码会显示在控制台中");
    if (!has("--headless")) out.args.emplace_back("--headless");
  }
  if (as_root && !has("--no-sandbox")) {
    out.notes.emplace_back("当前以root用户运行，chromium在root下不加--no-sandbox无法启动，已自动添加该参数");
    out.args.emplace_back("--no-sandbox");
  }
  out.args.insert(out.args.end(), extra.begin(), extra.end());
  return out;
}

QQLogin::QQLogin(const CommonConfig& common_cfg) : cfg(common_cfg) {}

QQLogin::~QQLogin() { destroy_chrome(); }

std::string QQLogin::login_page_url() {
  return "https://" + deployment().dnf_site_host + "/lbact/a20200716wgmhz/index.html";
}

std::string QQLogin::video_page_url() {
  return "https://" + deployment().video_site_host + "/film/p/topic/dnf922/index.html";
}

std::optional<LoginResult> QQLogin::qr_login() {
  KLOG_INFO("即将开始扫码登录，请在弹出的网页中扫码登录~");
  return run_login(login_type_qr_login, nullptr, true);
}

std::optional<LoginResult> QQLogin::login(const std::string& account, const std::string& password) {
  KLOG_INFO("即将开始自动登录，无需任何手动操作，等待其完成即可");
  KLOG_INFO("如果出现报错，可以尝试调高相关超时时间然后重新执行脚本");
  return run_login(
      login_type_auto_login, [this, &account, &password] { fill_account_and_password(account, password); },
      false);
}

std::optional<LoginResult> QQLogin::run_login(const std::string& login_type, const LoginAction& action,
                                              bool need_human_operate) {
  const std::int64_t max_retry_count = cfg.login.max_retry_count;
  for (std::int64_t attempt = 1; attempt <= max_retry_count; ++attempt) {
    stop_if_interrupted();
    try {
      cookies.clear();
      prepare_chrome(login_type);
      LoginResult result = login_proper(login_type, action, need_human_operate);
      destroy_chrome();
      return result;
    } catch (const ExitRequest&) {
      destroy_chrome();
      throw;
    } catch (const BrowserUnavailable&) {
      // Another attempt would meet the same missing browser.
      destroy_chrome();
      stop_if_interrupted();
      throw;
    } catch (const std::exception& e) {
      stop_if_interrupted();
      if (attempt < max_retry_count) {
        KLOG_EXCEPTION(e, "第{}/{}次尝试登录出错，等待{}秒后重试", attempt, max_retry_count,
                       cfg.login.retry_wait_time);
        sleep_seconds(cfg.login.retry_wait_time);
      } else {
        // No attempt follows: nothing to wait for and nothing to promise.
        KLOG_EXCEPTION(e, "第{}/{}次尝试登录出错，{}次尝试均已失败，本次登录结束", attempt, max_retry_count,
                       max_retry_count);
      }
      destroy_chrome();
    }
  }
  return std::nullopt;
}

ChromeOptions QQLogin::base_options() const {
  ChromeOptions options;
  options.page_load_strategy = "none";
  if (!cfg._debug_show_chrome_logs) options.exclude_switches = {"enable-logging"};
  BrowserSwitches switches = browser_switches(cfg.run_in_headless_mode, desktop()->has_display(),
                                              running_as_root(), deployment().browser_extra_args);
  for (const std::string& note : switches.notes) KLOG_WARNING("{}", note);
  options.args = std::move(switches.args);
  return options;
}

void QQLogin::prepare_chrome(const std::string& login_type) {
  KLOG_INFO("{}正在初始化chrome driver，用以进行【{}】相关操作", color("fg_bold_cyan"), login_type);
  const ChromeOptions options = base_options();
  if (!desktop()->is_windows()) {
    // The portable browser is a Windows program: here only an installed one can serve.
    if (cfg.force_use_portable_chrome) KLOG_INFO("force_use_portable_chrome仅在Windows上有效，将使用本机安装的chrome");
    try {
      start_session(installed_options(options));
    } catch (const std::exception& e) {
      stop_if_interrupted();
      if (!advised_) KLOG_ERROR("{}", installed_browser_advice(e.what()));
      advised_ = true;
      throw BrowserUnavailable("无法启动chromedriver或chrome");
    }
    KLOG_INFO("使用自带chrome");
    cookies = driver.get_cookies();
    return;
  }
  if (!cfg.force_use_portable_chrome && try_installed_chrome(options)) {
    cookies = driver.get_cookies();
    return;
  }
  start_portable_chrome(options);
  cookies = driver.get_cookies();
}

void QQLogin::start_session(const ChromeOptions& options) {
  if (!service_) {
    service_.emplace(beside_program(deployment().chromedriver_path), cfg._debug_show_chrome_logs);
  }
  driver = WebDriverSession::start(service_->url(), options);
}

ChromeOptions QQLogin::installed_options(const ChromeOptions& options) {
  ChromeOptions installed = options;
  const std::string& chrome = deployment().chrome_path;
  installed.binary = chrome.empty() ? "" : beside_program(chrome);
  return installed;
}

bool QQLogin::try_installed_chrome(const ChromeOptions& options) {
  try {
    start_session(installed_options(options));
  } catch (const std::exception& e) {
    stop_if_interrupted();
    // Not fatal: the portable browser is tried next.
    KLOG_WARNING("无法启动chromedriver或电脑上的chrome（{}），将尝试使用便携版chrome", e.what());
    return false;
  }
  KLOG_INFO("使用自带chrome");
  return true;
}

void QQLogin::start_portable_chrome(ChromeOptions options) {
  const fs::path archive = beside_program(deployment().portable_chrome_archive);
  if (!fs::exists(archive)) {
    stop_if_interrupted();
    exit_for_missing_archive(cfg, archive);
  }

  if (!fs::exists(beside_program(deployment().portable_chrome_dir))) {
    KLOG_INFO("自动解压便携版chrome到当前目录");
    desktop()->start_program(beside_program(deployment().archiver_path),
                            {"x", "-target:auto", archive.string()}, true);
  }

  options.binary = beside_program(deployment().portable_chrome_exe);
  for (const char* arg : {"--no-sandbox", "--no-default-browser-check", "--no-first-run"}) {
    options.args.emplace_back(arg);
  }
  start_session(options);
  KLOG_INFO("使用便携版chrome");
}

LoginResult QQLogin::login_proper(const std::string& login_type, const LoginAction& action,
                                  bool need_human_operate) {
  const LoginConfig& timing = cfg.login;

  KLOG_INFO("打开活动界面");
  driver.navigate(login_page_url());

  KLOG_INFO("浏览器设为1936x1056");
  driver.set_window_size(kWindowWidth, kWindowHeight);

  KLOG_INFO("等待登录按钮#dologin出来，确保加载完成");
  const std::string login_button = driver.wait_until_visible(kLoginButton, timing.load_page_timeout);

  KLOG_INFO("点击登录按钮");
  driver.click(login_button);

  KLOG_INFO("等待#loginIframe显示出来并切换");
  const std::string frame = driver.wait_until_visible(kLoginFrame, timing.load_login_iframe_timeout);
  driver.switch_to_frame(frame);

  KLOG_INFO("等待#loginframe#ptlogin_iframe#switcher_plogin加载完毕");
  driver.wait_until_visible(kSwitcherPlogin, timing.load_login_iframe_timeout);

  if (need_human_operate) KLOG_INFO("请在{}s内完成{}操作", timing.login_timeout, login_type);

  KLOG_INFO("开始{}流程", login_type);
  if (action) action();

  KLOG_INFO("等待登录完成（也就是#loginIframe#login登录框消失）");
  if (need_human_operate && wants_console_qr()) {
    wait_for_scan_with_console_qr(timing.login_timeout);
  } else {
    driver.wait_until_invisible_or_gone(kLoginBox, timing.login_timeout);
  }

  KLOG_INFO("回到主iframe");
  driver.switch_to_default_content();

  KLOG_INFO("请等待#logined的div可见，则说明已经登录完成了...");
  driver.wait_until_visible(kLoggedIn, timing.login_finished_timeout);

  KLOG_INFO("登录完成");
  cookies = driver.get_cookies();

  KLOG_INFO("转到qq视频界面，从而可以获取vuserid，用于腾讯视频的Quibbet");
  driver.navigate(video_page_url());
  wait_for_vuserid();
  merge_cookies(cookies, driver.get_cookies());

  return make_result(cookies);
}

void QQLogin::fill_account_and_password(const std::string& account, const std::string& password) {
  driver.click(driver.find_element_by_id(kSwitcherPlogin));
  driver.send_keys(driver.find_element_by_id(kAccountInput), account);
  driver.send_keys(driver.find_element_by_id(kPasswordInput), password);
  KLOG_INFO("等待一会，确保登录键可以点击");
  sleep_seconds(3);
  driver.click(driver.find_element_by_id(kSubmitButton));
}

bool QQLogin::wants_console_qr() const {
  return cfg.login.show_qr_code_in_console || cfg.run_in_headless_mode || !desktop()->has_display();
}

namespace {

using Clock = std::chrono::steady_clock;

long whole_seconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
  return std::max<long>(0, static_cast<long>(left.count()));
}

// Draws the code on the console (whatever the console's log level: it is what the user acts on).
// The log file only notes that it was shown, not what it holds.
void print_console_qr(const std::string& payload, Clock::time_point deadline) {
  const long left = whole_seconds_left(deadline);
  const std::string until = format_tm(local_tm(std::time(nullptr) + left), "%H:%M:%S");
  std::string text = fmt::format("\n{}请使用手机QQ扫描下方二维码登录，剩余{}秒（{}前有效）{}\n",
                                 color("fg_bold_yellow"), left, until, kColorReset);
  text += draw_qr_half_blocks(encode_qr(payload));
  text += '\n';
  std::fputs(for_console(stderr, text).c_str(), stderr);
  std::fflush(stderr);
  log::write_to_file(log::Level::info,
                     fmt::format("已在控制台显示登录二维码，剩余{}秒（{}前有效）", left, until));
}

}  // namespace

void QQLogin::wait_for_scan_with_console_qr(double timeout_s) {
  if (!console_qr_available()) {
    KLOG_WARNING("当前版本不支持在控制台中显示二维码，请在浏览器窗口中扫码");
    driver.wait_until_invisible_or_gone(kLoginBox, timeout_s);
    return;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout_s));
  auto next_reminder = Clock::now() + kQrReminderInterval;
  std::string shown_src;      // the image address of the code drawn last
  std::string shown_payload;  // and what it holds
  int failed_reads = 0;

  // Draws the frame's code unless it is the one drawn already. A code that can't be read yet (its
  // image still loading, the frame being replaced) is read again at the next look.
  auto look_at_frame = [&] {
    std::string why;
    try {
      const std::string image = driver.find_element_by_id(kQrImage);
      const std::string src = driver.get_attribute(image, "src").value_or("");
      if (!shown_payload.empty() && src == shown_src) return;
      const std::optional<std::string> payload = decode_qr_png(driver.element_screenshot(image));
      if (payload) {
        failed_reads = 0;
        shown_src = src;
        if (*payload != shown_payload) {
          shown_payload = *payload;
          print_console_qr(shown_payload, deadline);
        }
        return;
      }
      why = "图片中没有二维码";
    } catch (const WebDriverError& e) {
      why = e.what();
    } catch (const QrImageError& e) {
      why = e.what();
    }
    if (++failed_reads == kQrFailedReadsBeforeWarning && shown_payload.empty()) {
      KLOG_WARNING("未能读取登录框中的二维码（{}），暂时无法在控制台显示，将继续尝试", why);
    }
  };

  for (;;) {
    look_at_frame();
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    try {
      driver.wait_until_invisible_or_gone(kLoginBox, std::clamp(left, 0.0, kQrLookInterval));
      return;
    } catch (const WebDriverTimeout&) {
      if (Clock::now() >= deadline) {
        throw WebDriverTimeout(
            fmt::format("element #{} was still visible after {} s", kLoginBox, timeout_s));
      }
    }
    if (Clock::now() >= next_reminder) {
      next_reminder += kQrReminderInterval;
      KLOG_INFO("等待扫码登录，剩余{}秒", whole_seconds_left(deadline));
    }
  }
}

void QQLogin::wait_for_vuserid() {
  for (int look = 0; look < kVuseridLooks; ++look) {
    if (driver.get_cookie("vuserid")) return;
    sleep_seconds(1);
  }
}

void QQLogin::merge_cookies(std::vector<WebCookie>& list, const std::vector<WebCookie>& more) {
  for (const WebCookie& cookie : more) {
    bool has_value = false;
    for (const WebCookie& known : list) {
      if (known.name == cookie.name && !known.value.empty()) {
        has_value = true;
        break;
      }
    }
    if (!has_value) list.push_back(cookie);
  }
}

LoginResult QQLogin::make_result(const std::vector<WebCookie>& list) {
  auto first_value = [&list](const std::string& name) {
    for (const WebCookie& cookie : list) {
      if (cookie.name == name) return cookie.value;
    }
    return std::string();
  };
  LoginResult result{first_value("uin"), first_value("skey"), first_value("vuserid")};
  // From here on no log line shows the new skey.
  log::add_secret(result.skey);
  return result;
}

void QQLogin::destroy_chrome() noexcept {
  try {
    if (driver.active()) {
      try {
        driver.minimize();
      } catch (const std::exception& e) {
        KLOG_WARNING("最小化chrome窗口时出错（浏览器可能已经关闭），继续关闭流程：{}", e.what());
      }
    }
    if (service_) {
      // The background thread owns the session and the driver from here on.
      close_in_background(std::move(driver), std::move(*service_));
      service_.reset();
    }
  } catch (const std::exception& e) {
    try {
      KLOG_WARNING("关闭chrome时出错，将继续后续流程：{}", e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace kestrix
