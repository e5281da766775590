// WebDriver commands as ChromeDriver expects them: JSON bodies over HTTP on loopback, replies
// {"value": ...}, failures {"value": {"error": <code>, "message": <text>}}.
#include "login/webdriver.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>

#include "core/digest.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"

namespace kestrix {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The member under which W3C drivers put an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr auto kPollInterval = std::chrono::milliseconds(200);
// Closing a session from a destructor must not hold the caller up for long.
constexpr double kCloseTimeout = 10;

// A zero, negative or NaN `seconds` gives a deadline of now, so a loop that looks before it checks
// the deadline still gets its one look.
Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

// Goes negative once the deadline has passed; callers compare with 0 or clamp before using it as a
// time limit.
double seconds_left(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// The "value" of a driver reply; the driver's own error report becomes a WebDriverError.
Json reply_value(const http::Response& response, const std::string& what) {
  // With exceptions turned off, a body that is not JSON comes back as a discarded value, so it is
  // reported below together with the HTTP status.
  Json reply = Json::parse(response.body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    throw WebDriverError("", fmt::format("ChromeDriver's reply to {} is not JSON (HTTP status {})",
                                         what, response.status));
  }
  auto value = reply.find("value");
  // Looked at before the HTTP status, because drivers send their error reports with statuses such
  // as 404. A body of {"value": {"error": "no such element", ...}} must keep that code: the
  // element waits and get_cookie decide by it whether to go on or to rethrow.
  if (value != reply.end() && value->is_object() && value->contains("error")) {
    const Json& error = (*value)["error"];
    const std::string code = error.is_string() ? error.get<std::string>() : error.dump();
    throw WebDriverError(code, value->value("message", std::string("(no message)")));
  }
  if (response.status != 200) {
    throw WebDriverError(
        "", fmt::format("ChromeDriver answered {} with HTTP status {}", what, response.status));
  }
  // A missing value is an error, but a null one is a valid reply: get_attribute reads it as "no
  // such attribute", and commands without a result ignore it.
  if (value == reply.end()) {
    throw WebDriverError("", fmt::format("ChromeDriver's reply to {} has no value", what));
  }
  return *value;
}

// Sends one command and returns the reply's value. Bodies are never logged: they may carry
// what the user types, such as a password.
Json send_command(const std::string& driver_url, const std::string& method, const std::string& path,
                  const Json* body, double timeout_s) {
  // Names the command in the log and in every error message, for example "POST /session/<id>/url".
  // It is built from the method and path alone, so nothing from the body gets into it.
  const std::string what = method + " " + path;
  http::Request request;
  request.method = method;
  request.url = driver_url + path;
  request.timeout_seconds = timeout_s;
  request.follow_redirects = false;
  request.headers = {{"Accept", "application/json"}};
  if (body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    // Dumping throws when a string in the body is not valid UTF-8. Turning that into a
    // WebDriverError lets callers handle a single exception type for a failed command.
    try {
      request.body = body->dump();
    } catch (const Json::exception& e) {
      throw WebDriverError("invalid argument", fmt::format("{}: {}", what, e.what()));
    }
  }
  KLOG_DEBUG("webdriver {}", what);
  http::Response response;
  try {
    response = http::perform(request);
  } catch (const http::TimeoutError& e) {
    throw WebDriverError("", fmt::format("ChromeDriver did not answer {} within {} s ({})", what,
                                         timeout_s, e.what()));
  } catch (const http::TransportError& e) {
    throw WebDriverError(
        "", fmt::format("ChromeDriver could not be reached for {} ({})", what, e.what()));
  }
  return reply_value(response, what);
}

// Builds the object that stands for an element inside a JSON body, as switch_to_frame needs it;
// commands on an element put the bare id into the path instead.
Json element_argument(const std::string& element) {
  Json reference = Json::object();
  reference[kElementKey] = element;
  return reference;
}

// Percent-encoding of one path segment: only unreserved characters stay as they are.
std::string encode_path_segment(std::string_view text) { return http::percent_encode(text); }

// A member that the driver left out becomes an empty string, so a cookie without a domain or path
// is still returned.
WebCookie cookie_from(const Json& value) {
  WebCookie cookie;
  cookie.name = value.value("name", std::string());
  cookie.value = value.value("value", std::string());
  cookie.domain = value.value("domain", std::string());
  cookie.path = value.value("path", std::string());
  return cookie;
}

// Errors that mean the element is not (or no longer) in the current frame.
bool is_missing_element(const WebDriverError& error) {
  // The stale case arises when the page replaces the element between finding it and asking about
  // it. wait_until_visible takes both codes as "not yet", wait_until_invisible_or_gone as "done".
  return error.code() == "no such element" || error.code() == "stale element reference";
}

// Whether the driver at `url` answers its status as ready, within `timeout_s`.
bool driver_ready(const std::string& url, double timeout_s) {
  // A refused connection, another status than 200, a body that is not JSON and a missing "ready"
  // member all count as not ready, so that try_start simply asks again until its deadline.
  http::Request request;
  request.url = url + "/status";
  request.timeout_seconds = timeout_s;
  request.follow_redirects = false;
  try {
    http::Response response = http::perform(request);
    if (response.status != 200) return false;
    Json reply = Json::parse(response.body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return false;
    const Json value = reply.value("value", Json::object());
    return value.is_object() && value.value("ready", false);
  } catch (const http::TransportError&) {
    return false;  // not listening yet
  }
}

// How long the end of a driver may take: its /shutdown command, the wait for it to exit after
// that (it quits its browsers and removes their profiles), and the grace of the kill that ends
// whatever is left.
struct ShutdownTimes {
  double command_s;
  std::chrono::milliseconds exit_wait;
  std::chrono::milliseconds kill_grace;
};
// With these times a driver that does not react gets up to 3 s for the command and 5 s to exit, 8
// s together, before the kill starts.
constexpr ShutdownTimes kStopTimes{3, std::chrono::milliseconds(5000), std::chrono::milliseconds(2000)};
// At the program's end after the wait for closes, or on an interruption: shorter.
constexpr ShutdownTimes kForcedTimes{2, std::chrono::milliseconds(3000), std::chrono::milliseconds(1000)};

// The drivers this program runs, and the closes running on background threads. Never destroyed:
// background closes may still use it while the program exits.
struct Drivers {
  // Guards the members below. No code here holds it together with a DriverProcess's mutex; keep it
  // so, since ending a driver can take seconds and forget() needs this one afterwards.
  std::mutex mutex;
  std::condition_variable close_finished;
  // Shares ownership with the services, so a driver stays reachable for the final sweep even while
  // its service is being moved or destroyed.
  std::set<std::shared_ptr<DriverProcess>> running;
  int closes_in_progress = 0;
  bool ending = false;  // the program is ending: no new driver
};

// The first use creates the registry and registers the interrupt cleanup with it, so the cleanup
// is in place before the first driver is entered in try_start.
Drivers& drivers() {
  static Drivers* const instance = [] {
    auto* created = new Drivers;
    add_interrupt_cleanup([] { shut_down_all_drivers(); });
    return created;
  }();
  return *instance;
}

}  // namespace

// A driver process with its address. Whoever ends it (its owner, the end of the program or an
// interruption) does so under the mutex, so the process is reaped only once and its id, which
// also names its process group, stays reserved while anyone signals it.
struct DriverProcess {
  std::mutex mutex;
  ChildProcess process;
  std::string url;
};

namespace {

// Erasing a driver that is not in the set does nothing, so the owner and the final sweep may both
// call this for the same driver.
void forget(const std::shared_ptr<DriverProcess>& driver) {
  Drivers& all = drivers();
  std::lock_guard lock(all.mutex);
  all.running.erase(driver);
}

// Asks the driver to shut down, waits for it to exit, then kills whatever is left.
void shut_down(const std::shared_ptr<DriverProcess>& driver, const ShutdownTimes& times) {
  {
    // Held through the command, the wait and the kill. A second caller blocks here until the first
    // has finished, and owned() then tells it whether anything is left to do; pid() and running()
    // of the service block for as long.
    std::lock_guard lock(driver->mutex);
    ChildProcess& process = driver->process;
    if (process.owned()) {
      KLOG_DEBUG("stopping ChromeDriver (pid {})", process.pid());
      if (process.running()) {
        http::Request request;
        request.url = driver->url + "/shutdown";
        request.timeout_seconds = times.command_s;
        request.follow_redirects = false;
        // A failed command is only logged, because the wait and the kill below have to follow in
        // any case.
        try {
          http::perform(request);
        } catch (const std::exception& e) {
          KLOG_DEBUG("ChromeDriver's shutdown command failed: {}", e.what());
        }
        const auto deadline = Clock::now() + times.exit_wait;
        while (process.running() && Clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      // Also reached when the driver has exited by itself, since processes it started can outlive
      // it.
      process.kill(times.kill_grace);
    }
  }
  forget(driver);
}

// Ends a driver that never became usable, at once.
void kill_now(const std::shared_ptr<DriverProcess>& driver) {
  {
    // Gives the driver no shutdown command and no time to exit. The lock ends with this block,
    // before forget() takes the registry's mutex.
    std::lock_guard lock(driver->mutex);
    driver->process.kill();
  }
  forget(driver);
}

}  // namespace

// The base class is initialised before code_, so the message is put together while `code` still
// holds its text. Code "no such element" and message "x" give "no such element: x"; without a code
// the message stands alone.
WebDriverError::WebDriverError(std::string code, const std::string& message)
    : std::runtime_error(code.empty() ? message : code + ": " + message), code_(std::move(code)) {}

// ---- ChromeDriverService ----

ChromeDriverService::ChromeDriverService(const std::string& driver_path, bool show_logs,
                                         double ready_timeout_s) {
  // Only a driver that exits early is tried again, since another process may have taken its port
  // in the meantime. A failed start or a driver that is not ready in time throws out of try_start
  // and ends the loop at once.
  constexpr int kPortTries = 3;
  for (int attempt = 1; attempt <= kPortTries; ++attempt) {
    if (try_start(driver_path, show_logs, ready_timeout_s)) return;
    KLOG_DEBUG("ChromeDriver exited before it was ready ({}/{}), trying another port", attempt,
               kPortTries);
  }
  throw WebDriverError("", fmt::format("ChromeDriver {} exited before it was ready", driver_path));
}

// One start on a fresh port: true when the driver is ready, false when it exited on its own.
bool ChromeDriverService::try_start(const std::string& driver_path, bool show_logs,
                                    double ready_timeout_s) {
  int port = 0;
  auto driver = std::make_shared<DriverProcess>();
  try {
    port = free_loopback_port();
    url_ = fmt::format("http://127.0.0.1:{}", port);
    // The process record keeps its own copy of the address, because shut_down() may run from the
    // final sweep, which has no access to the service.
    driver->url = url_;
    // A temporary directory of its own, where the browser's profiles go, so that they are
    // removed with the driver however this program ends.
    driver->process =
        ChildProcess::start(driver_path, {fmt::format("--port={}", port)}, show_logs, true);
  } catch (const ChildProcessError& e) {
    throw WebDriverError("", fmt::format("cannot start ChromeDriver: {}", e.what()));
  }
  {
    Drivers& all = drivers();
    std::unique_lock lock(all.mutex);
    // Checked under the same mutex under which shut_down_all_drivers sets the flag and copies the
    // set. Either that sweep finds this driver in the set, or this thread sees the flag and ends
    // the driver itself; none slips through between the two.
    if (all.ending) {
      // Has to come before kill_now, which calls forget() and locks this same mutex; a std::mutex
      // can't be locked twice by one thread.
      lock.unlock();
      kill_now(driver);
      throw WebDriverError("", "the program is ending: no new ChromeDriver");
    }
    all.running.insert(driver);
  }
  driver_ = driver;
  KLOG_DEBUG("ChromeDriver {} started (pid {}) on port {}", driver_path, pid(), port);

  const auto deadline = deadline_after(ready_timeout_s);
  // Each round looks first whether the process still lives, so a driver that died is reported for
  // another try at once instead of using up the whole time limit.
  for (;;) {
    if (!running()) {
      kill_now(std::exchange(driver_, nullptr));
      return false;
    }
    const double left = seconds_left(deadline);
    // One question takes between 0.1 and 2 s: with 30 s left it may take 2 s, with 0.03 s left
    // still 0.1 s. The second running() keeps an answer from another program on that port from
    // counting for a driver that has exited.
    if (driver_ready(url_, std::clamp(left, 0.1, 2.0)) && running()) return true;
    if (seconds_left(deadline) <= 0) {
      kill_now(std::exchange(driver_, nullptr));
      throw WebDriverError("", fmt::format("ChromeDriver {} was not ready within {} s", driver_path,
                                           ready_timeout_s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Ends the driver held so far before taking over the other one, so an assignment can block for
// several seconds. The source is left without a driver, and its own stop() then does nothing.
ChromeDriverService& ChromeDriverService::operator=(ChromeDriverService&& other) noexcept {
  if (this != &other) {
    stop();
    driver_ = std::move(other.driver_);
    url_ = std::move(other.url_);
  }
  return *this;
}

// Returns 0 when there is no driver, whether none was taken over or it was stopped already.
std::int64_t ChromeDriverService::pid() const {
  if (!driver_) return 0;
  std::lock_guard lock(driver_->mutex);
  return driver_->process.pid();
}

bool ChromeDriverService::running() const {
  if (!driver_) return false;
  std::lock_guard lock(driver_->mutex);
  return driver_->process.running();
}

void ChromeDriverService::stop() {
  if (!driver_) return;
  try {
    // The member is emptied before the shutdown begins, so a repeated stop() returns at once, even
    // if this one throws.
    shut_down(std::exchange(driver_, nullptr), kStopTimes);
  } catch (...) {
    // Called from destructors: the driver's own kill has run or nothing can be done.
  }
}

// ---- WebDriverSession ----

WebDriverSession WebDriverSession::start(const std::string& driver_url,
                                         const ChromeOptions& options,
                                         const WebDriverTimeouts& timeouts) {
  Json chrome = Json::object();
  // Left out when empty, because ChromeDriver then looks for an installed Chrome by itself.
  if (!options.binary.empty()) chrome["binary"] = options.binary;
  chrome["args"] = options.args;
  chrome["excludeSwitches"] = options.exclude_switches;
  Json always = Json::object();
  always["browserName"] = "chrome";
  always["pageLoadStrategy"] = options.page_load_strategy;
  always["goog:chromeOptions"] = std::move(chrome);
  // The doubled braces make nested objects: {"capabilities": {"alwaysMatch": {...}}}.
  Json body = {{"capabilities", {{"alwaysMatch", std::move(always)}}}};

  // Has a time limit of its own, since this command includes the start of the browser.
  Json value = send_command(driver_url, "POST", "/session", &body, timeouts.new_session);
  // On a value that is not an object, find() returns end() instead of throwing, so the check below
  // can cover every malformed reply at once.
  auto id = value.find("sessionId");
  if (!value.is_object() || id == value.end() || !id->is_string() ||
      id->get<std::string>().empty()) {
    throw WebDriverError("", "ChromeDriver started a session without a session id");
  }
  WebDriverSession session;
  session.driver_url_ = driver_url;
  session.session_id_ = id->get<std::string>();
  session.timeouts_ = timeouts;
  KLOG_DEBUG("webdriver session {} started", session.session_id_);
  return session;
}

// The id is exchanged for an empty string because a moved-from string has no guaranteed content.
// If the source kept its id, its destructor would quit the session that now belongs to this
// object.
WebDriverSession::WebDriverSession(WebDriverSession&& other) noexcept
    : driver_url_(std::move(other.driver_url_)),
      session_id_(std::exchange(other.session_id_, std::string())),
      timeouts_(other.timeouts_) {}

WebDriverSession& WebDriverSession::operator=(WebDriverSession&& other) noexcept {
  if (this != &other) {
    // The session held so far is quit first, or its browser window would stay open without an
    // owner. The shortened command limit that this leaves in timeouts_ is overwritten below.
    close_quietly();
    driver_url_ = std::move(other.driver_url_);
    session_id_ = std::exchange(other.session_id_, std::string());
    timeouts_ = other.timeouts_;
  }
  return *this;
}

WebDriverSession::~WebDriverSession() { close_quietly(); }

void WebDriverSession::close_quietly() noexcept {
  if (!active()) return;
  try {
    // Only ever shortens the limit: 60 s becomes 10 s, while 5 s stays 5 s.
    timeouts_.command = std::min(timeouts_.command, kCloseTimeout);
    quit();
  } catch (const std::exception& e) {
    // Logging can throw as well, and an exception leaving this noexcept function would end the
    // program.
    try {
      KLOG_DEBUG("closing the webdriver session failed: {}", e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

// Every command on an open session builds its path here, so using a closed or moved-from session
// fails before anything is sent. With id "abc", "/url" gives "/session/abc/url", and "" gives the
// session itself, which quit() deletes.
std::string WebDriverSession::session_path(const std::string& rest) const {
  if (!active()) throw WebDriverError("invalid session id", "the session is not open");
  return "/session/" + session_id_ + rest;
}

// The driver answers once the page has loaded as far as the session's page load strategy asks, so
// that load has to fit into the command time limit.
void WebDriverSession::navigate(const std::string& url) {
  Json body = {{"url", url}};
  send_command(driver_url_, "POST", session_path("/url"), &body, timeouts_.command);
}

void WebDriverSession::set_window_size(int width, int height) {
  // Without x and y the window keeps its position.
  Json body = {{"width", width}, {"height", height}};
  send_command(driver_url_, "POST", session_path("/window/rect"), &body, timeouts_.command);
}

void WebDriverSession::minimize() {
  // The protocol wants a JSON object as the body of every POST, even for a command without
  // parameters.
  Json body = Json::object();
  send_command(driver_url_, "POST", session_path("/window/minimize"), &body, timeouts_.command);
}

std::string WebDriverSession::find_element_by_id(const std::string& id) {
  // W3C WebDriver has no search by id, so the id is turned into a CSS selector, escaped where
  // needed.
  Json body = {{"using", "css selector"}, {"value", css_id_selector(id)}};
  Json value =
      send_command(driver_url_, "POST", session_path("/element"), &body, timeouts_.command);
  if (!value.is_object() || !value.contains(kElementKey) || !value[kElementKey].is_string()) {
    throw WebDriverError("", "ChromeDriver returned no element reference for #" + id);
  }
  // The reference is good only in the frame it was found in and until the page replaces the
  // element; after that, commands with it fail.
  return value[kElementKey].get<std::string>();
}

bool WebDriverSession::is_displayed(const std::string& element) {
  Json value = send_command(driver_url_, "GET", session_path("/element/" + element + "/displayed"),
                            nullptr, timeouts_.command);
  if (!value.is_boolean()) throw WebDriverError("", "ChromeDriver's displayed state is no boolean");
  return value.get<bool>();
}

void WebDriverSession::click(const std::string& element) {
  Json body = Json::object();
  send_command(driver_url_, "POST", session_path("/element/" + element + "/click"), &body,
               timeouts_.command);
}

// Types into the element without clearing it first, so text already in a field stays there.
void WebDriverSession::send_keys(const std::string& element, const std::string& text) {
  Json body = {{"text", text}};
  send_command(driver_url_, "POST", session_path("/element/" + element + "/value"), &body,
               timeouts_.command);
}

std::optional<std::string> WebDriverSession::get_attribute(const std::string& element,
                                                           const std::string& name) {
  Json value = send_command(
      driver_url_, "GET",
      session_path("/element/" + element + "/attribute/" + encode_path_segment(name)), nullptr,
      timeouts_.command);
  // Null means that the element has no such attribute, which callers can tell apart from one that
  // is present but empty.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw WebDriverError("", "ChromeDriver's attribute value is no text");
  return value.get<std::string>();
}

std::string WebDriverSession::element_screenshot(const std::string& element) {
  Json value = send_command(driver_url_, "GET", session_path("/element/" + element + "/screenshot"),
                            nullptr, timeouts_.command);
  // A value that is not text and text that is not base64 both end as nullopt, so a single check
  // reports them. The result is the PNG's raw bytes.
  std::optional<std::string> png =
      value.is_string() ? decode_base64(value.get_ref<const std::string&>()) : std::nullopt;
  if (!png) throw WebDriverError("", "ChromeDriver's screenshot is no base64 text");
  return std::move(*png);
}

// From here on elements are looked for inside this frame, until switch_to_default_content() is
// called or another frame is entered.
void WebDriverSession::switch_to_frame(const std::string& element) {
  Json body = {{"id", element_argument(element)}};
  send_command(driver_url_, "POST", session_path("/frame"), &body, timeouts_.command);
}

void WebDriverSession::switch_to_default_content() {
  // A null id selects the top-level page, however deeply nested the current frame is.
  Json body = {{"id", nullptr}};
  send_command(driver_url_, "POST", session_path("/frame"), &body, timeouts_.command);
}

// The driver lists the cookies that apply to the current page, so those of another site have to be
// fetched while a page of that site is open.
std::vector<WebCookie> WebDriverSession::get_cookies() {
  Json value =
      send_command(driver_url_, "GET", session_path("/cookie"), nullptr, timeouts_.command);
  if (!value.is_array()) throw WebDriverError("", "ChromeDriver's cookie list is no list");
  std::vector<WebCookie> cookies;
  for (const Json& item : value) {
    if (item.is_object()) cookies.push_back(cookie_from(item));
  }
  return cookies;
}

std::optional<WebCookie> WebDriverSession::get_cookie(const std::string& name) {
  try {
    Json value =
        send_command(driver_url_, "GET", session_path("/cookie/" + encode_path_segment(name)),
                     nullptr, timeouts_.command);
    // Thrown inside the try block, but with an empty code, so the handler below passes it on.
    if (!value.is_object()) throw WebDriverError("", "ChromeDriver's cookie is no object");
    return cookie_from(value);
  } catch (const WebDriverError& e) {
    if (e.code() == "no such cookie") return std::nullopt;
    throw;
  }
}

std::string WebDriverSession::wait_until_visible(const std::string& id, double timeout_s) {
  const auto deadline = deadline_after(timeout_s);
  for (;;) {
    // The element is searched for anew in each round, so one that the page replaces while loading
    // is still found. Other errors, such as a closed window, end the wait at once.
    try {
      std::string element = find_element_by_id(id);
      if (is_displayed(element)) return element;
    } catch (const WebDriverError& e) {
      if (!is_missing_element(e)) throw;
    }
    if (seconds_left(deadline) <= 0) {
      throw WebDriverTimeout(fmt::format("element #{} was not visible within {} s", id, timeout_s));
    }
    // Never sleeps past the deadline: with 50 ms left it sleeps 50 ms instead of 200, and the loop
    // then looks once more before it gives up.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - Clock::now()));
  }
}

// An element that was never there counts as gone too. Callers must therefore have seen it visible
// in the current frame first, or this returns before anything has happened.
void WebDriverSession::wait_until_invisible_or_gone(const std::string& id, double timeout_s) {
  const auto deadline = deadline_after(timeout_s);
  for (;;) {
    try {
      std::string element = find_element_by_id(id);
      if (!is_displayed(element)) return;
    } catch (const WebDriverError& e) {
      if (!is_missing_element(e)) throw;
      return;
    }
    if (seconds_left(deadline) <= 0) {
      throw WebDriverTimeout(
          fmt::format("element #{} was still visible after {} s", id, timeout_s));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - Clock::now()));
  }
}

void WebDriverSession::quit() {
  if (!active()) return;
  // Built before the id is cleared, since session_path() throws without one. If the command then
  // fails, the object is closed all the same and no second quit is sent.
  const std::string path = session_path("");
  session_id_.clear();  // gone for this object whatever the driver answers
  send_command(driver_url_, "DELETE", path, nullptr, timeouts_.command);
}

// ---- helpers ----

void close_in_background(WebDriverSession&& session, ChromeDriverService&& service) {
  Drivers& all = drivers();
  {
    // Counted before the thread starts; otherwise finish_browser_closes() could see zero and go on
    // to the forced shutdown while this close had not yet begun.
    std::lock_guard lock(all.mutex);
    ++all.closes_in_progress;
  }
  std::thread([session = std::move(session), service = std::move(service)]() mutable {
    {
      // Destroying the session quits it, with a capped time limit; errors are only logged.
      WebDriverSession closing = std::move(session);
    }
    // Comes after the session has ended, because quitting it needs a driver that still answers.
    // The count drops only after this, so a waiter knows the driver is gone as well.
    service.stop();
    Drivers& all = drivers();
    std::lock_guard lock(all.mutex);
    --all.closes_in_progress;
    all.close_finished.notify_all();
  }).detach();
}

void finish_browser_closes(std::chrono::milliseconds timeout) {
  {
    Drivers& all = drivers();
    std::unique_lock lock(all.mutex);
    // The predicate is checked before waiting too, so with no close under way this returns at
    // once. After a timeout the remaining drivers are still ended below.
    if (!all.close_finished.wait_for(lock, timeout, [&all] { return all.closes_in_progress == 0; })) {
      KLOG_DEBUG("{} browser close(s) still running after {} ms", all.closes_in_progress,
                 timeout.count());
    }
  }
  // Called after the lock is released, as it takes the same mutex.
  shut_down_all_drivers();
}

void shut_down_all_drivers() noexcept {
  try {
    Drivers& all = drivers();
    std::set<std::shared_ptr<DriverProcess>> left;
    {
      std::lock_guard lock(all.mutex);
      all.ending = true;
      // A copy, because shut_down() erases each driver from the registry, which would invalidate
      // an iterator over the set itself, and needs the mutex to do so.
      left = all.running;
    }
    // The drivers are ended one after another, so the times add up: two that do not react take
    // about 10 s in commands and waits alone.
    for (const auto& driver : left) shut_down(driver, kForcedTimes);
  } catch (...) {
    // At the end of the program or on an interruption: nothing left to report to.
  }
}

// Turns any id into a valid selector: "a.b" becomes "#a\.b", "1a" becomes "#\31 a" and a lone "-"
// becomes "#\-". Unescaped, "#a.b" would mean id "a" with class "b".
std::string css_id_selector(std::string_view id) {
  std::string out = "#";
  for (size_t i = 0; i < id.size(); ++i) {
    // Plain char may be signed, and the bytes of non-ASCII characters would then be negative and
    // fail the range checks below.
    const auto c = static_cast<unsigned char>(id[i]);
    const bool digit = c >= '0' && c <= '9';
    if (c == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD, as CSS turns NUL into
    } else if (c < 0x20 || c == 0x7F || (i == 0 && digit) || (i == 1 && digit && id[0] == '-')) {
      // The space ends the hexadecimal escape and is not part of the id. Without it, "1a" would
      // give "\31a", which CSS reads as the single character U+031A. A digit is escaped in first
      // place or right after a leading "-".
      out += fmt::format("\\{:x} ", c);
    } else if (i == 0 && c == '-' && id.size() == 1) {
      out += "\\-";
    } else if (c >= 0x80 || digit || c == '-' || c == '_' || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z')) {
      // UTF-8 sequences go through byte by byte unchanged, as CSS allows non-ASCII characters in
      // names.
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace kestrix
