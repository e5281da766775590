// The browser login: drives a real Chrome over WebDriver through the QQ login box of a DNF
// activity page, by QR code (the user scans it) or with account and password (typed in by the
// program), then visits a video-site page so that its user cookie is issued, and returns the
// cookies that the services accept. A fresh browser is started for every attempt and closed
// after it.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.h"
#include "login/webdriver.h"

namespace kestrix {

// The cookies of one login; each field is empty when the browser had no cookie of that name.
struct LoginResult {
  std::string uin;      // "o" and the QQ number, possibly with leading zeros
  std::string skey;     // the session key of the login
  std::string vuserid;  // the video site's user id
};

// No browser can be started here, and another attempt would not change that: no usable installed
// browser on a system without the portable one, or no portable browser's archive in a run with
// nobody at the screen. Its message says what the user must do.
class BrowserUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The switches a browser is started with beyond the kind's own, and the line that says why for
// each one the program added by itself.
struct BrowserSwitches {
  std::vector<std::string> args;
  std::vector<std::string> notes;
};

// "--headless" when the setting asks for it or when there is no display to show a window on,
// "--no-sandbox" when the program runs as root (Chromium refuses to start as root without it),
// then the deployment's extra arguments (a switch already among them is not added twice).
BrowserSwitches browser_switches(bool headless_setting, bool has_display, bool as_root,
                                 const std::vector<std::string>& extra);

class QQLogin {
 public:
  // The login kinds, as the messages name them.
  static constexpr const char* login_type_qr_login = "扫码登录";
  static constexpr const char* login_type_auto_login = "账密自动登录";

  // Keeps the common settings (the force_use_portable_chrome, run_in_headless_mode and
  // _debug_show_chrome_logs switches and the login.* timing); starts no browser yet.
  explicit QQLogin(const CommonConfig& cfg);
  // Hands a browser still open (only after an exit request) to the background close.
  ~QQLogin();
  QQLogin(const QQLogin&) = delete;
  QQLogin& operator=(const QQLogin&) = delete;

  // The user scans the QR code in the browser window within login.login_timeout seconds.
  // Nothing when every attempt failed; BrowserUnavailable at once when no browser can be started.
  // A missing portable browser ends an attended program (exit -1).
  std::optional<LoginResult> qr_login();
  // Types `account` and `password` into the login box itself. Nothing when every attempt failed;
  // BrowserUnavailable as for qr_login.
  std::optional<LoginResult> login(const std::string& account, const std::string& password);

  // "https://" + dnf_site_host + "/lbact/a20200716wgmhz/index.html": the page with the login box.
  static std::string login_page_url();
  // "https://" + video_site_host + "/film/p/topic/dnf922/index.html": the page that issues vuserid.
  static std::string video_page_url();

  // Appends the cookies of `more` whose name has no non-empty value in `cookies` yet, so the
  // cookies taken first win.
  static void merge_cookies(std::vector<WebCookie>& list, const std::vector<WebCookie>& more);
  // The values of the first cookies named uin, skey and vuserid.
  static LoginResult make_result(const std::vector<WebCookie>& list);

  // The settings read.
  const CommonConfig& cfg;

 private:
  using LoginAction = std::function<void()>;

  // The attempt loop shared by both kinds.
  std::optional<LoginResult> run_login(const std::string& login_type, const LoginAction& action,
                                       bool need_human_operate);
  // Starts the driver and a browser session: the installed browser first (unless
  // force_use_portable_chrome), else the portable one, unpacked when needed. The portable browser
  // is a Windows one: elsewhere an installed browser that can't start is BrowserUnavailable.
  void prepare_chrome(const std::string& login_type);
  // The session settings shared by both kinds of browser.
  ChromeOptions base_options() const;
  // The options with the installed browser (deployment's chrome_path) as the binary.
  static ChromeOptions installed_options(const ChromeOptions& options);
  // True when a session on the installed browser could be started.
  bool try_installed_chrome(const ChromeOptions& options);
  // Unpacks the portable browser if needed (or ends the program when its archive is missing),
  // then starts a session on it.
  void start_portable_chrome(ChromeOptions options);
  void start_session(const ChromeOptions& options);
  // The steps from opening the login page to the cookies of the video page.
  LoginResult login_proper(const std::string& login_type, const LoginAction& action,
                           bool need_human_operate);
  // The account-and-password action inside the login frame.
  void fill_account_and_password(const std::string& account, const std::string& password);
  // Whether the QR login's code is drawn in the console too: when the setting asks for it, when
  // the browser runs headless, and when there is no desktop to show the browser on.
  bool wants_console_qr() const;
  // Waits up to `timeout_s` for the login box to go, as wait_until_invisible_or_gone does, while
  // the frame's QR code is drawn in the console, again whenever the frame shows a new one.
  void wait_for_scan_with_console_qr(double timeout_s);
  // Looks for the vuserid cookie a few times while the video page loads.
  void wait_for_vuserid();
  // Minimises the browser, then closes it and its driver on a background thread. Errors are
  // logged, not thrown: a browser that is already gone must not end the login.
  void destroy_chrome() noexcept;

  // Whether the advice for a browser that can't start on this system was logged already.
  bool advised_ = false;
  std::optional<ChromeDriverService> service_;
  WebDriverSession driver;
  std::vector<WebCookie> cookies;
};

}  // namespace kestrix
