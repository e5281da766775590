// A small W3C WebDriver client for Chrome: starts the ChromeDriver executable, opens a browser
// session through it and offers the few commands the QQ login needs (open a page, find elements
// by id, wait for them, click and type, enter frames, read cookies, minimise, quit).
//
// Every command is an HTTP request to the driver on the loopback interface with a time limit, so
// a driver that died or hangs shows up as a WebDriverError, never as a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "login/child_process.h"

namespace kestrix {

// A failed WebDriver command, a driver that could not be started or reached, or a wait that ran
// out of time. what() is "<code>: <message>" for errors the driver reported.
class WebDriverError : public std::runtime_error {
 public:
  // `code` is the driver's error code ("no such element", "invalid session id", ...), empty for
  // failures the driver did not report itself.
  WebDriverError(std::string code, const std::string& message);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// A wait for an element ran out of time; the message names the element's id.
class WebDriverTimeout : public WebDriverError {
 public:
  explicit WebDriverTimeout(const std::string& message) : WebDriverError("timeout", message) {}
};

// A running driver process (private to webdriver.cpp).
struct DriverProcess;

// The ChromeDriver executable running as a child process on a free loopback port.
class ChromeDriverService {
 public:
  // Starts `driver_path --port=<free port>` and waits until its status says it is ready, at
  // most `ready_timeout_s` seconds. A driver that exits at once (another program took the port
  // first) is started again on another port, a few times. The driver's own output is shown
  // only when `show_logs` is true. Throws WebDriverError when the driver cannot be started,
  // exits, or is not ready in time.
  explicit ChromeDriverService(const std::string& driver_path, bool show_logs = false,
                               double ready_timeout_s = 20);

  ChromeDriverService(ChromeDriverService&&) noexcept = default;
  // Stops this driver first.
  ChromeDriverService& operator=(ChromeDriverService&& other) noexcept;
  ChromeDriverService(const ChromeDriverService&) = delete;
  ChromeDriverService& operator=(const ChromeDriverService&) = delete;

  // Stops the driver.
  ~ChromeDriverService() { stop(); }

  // The driver's base address, "http://127.0.0.1:<port>".
  const std::string& url() const { return url_; }
  std::int64_t pid() const;
  bool running() const;

  // Ends the driver and every browser it still runs: its /shutdown command first, so that it
  // closes its browsers and removes their temporary profiles itself, then, after a bounded
  // wait, the kill of whatever is left. Safe to call more than once.
  void stop();

 private:
  ChromeDriverService() = default;
  bool try_start(const std::string& driver_path, bool show_logs, double ready_timeout_s);

  // Shared with the list of running drivers that the program's end and interruptions reach.
  std::shared_ptr<DriverProcess> driver_;
  std::string url_;
};

// What a new Chrome session starts with.
struct ChromeOptions {
  std::string binary;                         // the Chrome executable; empty: the driver's choice
  std::vector<std::string> args;              // Chrome command-line arguments
  std::vector<std::string> exclude_switches;  // ChromeDriver's default switches to leave out
  std::string page_load_strategy = "none";    // "none": a navigation returns at once
};

// Time limits of the HTTP requests to the driver, in seconds.
struct WebDriverTimeouts {
  double command = 30;      // every command but the start of a session
  double new_session = 60;  // starting the browser
};

// One cookie as the browser reports it.
struct WebCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

// A browser session. Move-only; destroying an open session quits it (errors are only logged).
class WebDriverSession {
 public:
  // No session.
  WebDriverSession() = default;

  // Starts a Chrome session through the driver at `driver_url` (see ChromeDriverService::url).
  // Throws WebDriverError.
  static WebDriverSession start(const std::string& driver_url, const ChromeOptions& options,
                                const WebDriverTimeouts& timeouts = {});

  WebDriverSession(WebDriverSession&& other) noexcept;
  WebDriverSession& operator=(WebDriverSession&& other) noexcept;
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;
  ~WebDriverSession();

  // Whether a session is open (started and not quit).
  bool active() const { return !session_id_.empty(); }
  const std::string& id() const { return session_id_; }

  // Opens `url` in the current window.
  void navigate(const std::string& url);
  void set_window_size(int width, int height);
  void minimize();

  // The element with this id in the current frame, as the driver's element reference.
  // Throws WebDriverError with code "no such element" when there is none.
  std::string find_element_by_id(const std::string& id);
  bool is_displayed(const std::string& element);
  void click(const std::string& element);
  // Types `text` into the element.
  void send_keys(const std::string& element, const std::string& text);
  // The element's attribute as the page has it, or nothing when it has none.
  std::optional<std::string> get_attribute(const std::string& element, const std::string& name);
  // The element as the browser draws it, scrolled into view: the bytes of a PNG image.
  std::string element_screenshot(const std::string& element);

  // Makes the frame shown by `element` the current frame, or the main document again.
  void switch_to_frame(const std::string& element);
  void switch_to_default_content();

  // The cookies visible to the current page.
  std::vector<WebCookie> get_cookies();
  std::optional<WebCookie> get_cookie(const std::string& name);

  // Polls every 200 ms until the element with this id is found and displayed, and returns it.
  // An element not found yet counts as not visible. Throws WebDriverTimeout after `timeout_s`.
  std::string wait_until_visible(const std::string& id, double timeout_s);
  // Polls every 200 ms until the element with this id is hidden or no longer in the page.
  // Throws WebDriverTimeout after `timeout_s`.
  void wait_until_invisible_or_gone(const std::string& id, double timeout_s);

  // Ends the session, which closes the browser. Afterwards the session is no longer active,
  // even when the driver reported an error (which is thrown).
  void quit();

 private:
  std::string session_path(const std::string& rest) const;
  // quit() with a short time limit; errors are only logged.
  void close_quietly() noexcept;

  std::string driver_url_;
  std::string session_id_;
  WebDriverTimeouts timeouts_;
};

// Quits `session` and then stops `service` on a detached background thread, which owns both
// from now on and touches nothing else. Errors there are only logged. The caller's objects are
// left empty, so no later step can reach the session being closed.
void close_in_background(WebDriverSession&& session, ChromeDriverService&& service);

// Waits up to `timeout` for the closes handed to close_in_background to finish, then ends every
// driver still running, with its browsers. The program calls it before it exits, so that no
// driver or browser of its own outlives it.
void finish_browser_closes(std::chrono::milliseconds timeout);

// Ends every driver this program still runs, with its browsers (as stop() does, with shorter
// waits), and refuses to start new ones from now on. Also run when the program is interrupted.
void shut_down_all_drivers() noexcept;

// The CSS selector "#<id>" with the id escaped as CSS requires (leading digits, punctuation,
// control characters), so that any id can be looked up.
std::string css_id_selector(std::string_view id);

}  // namespace kestrix
