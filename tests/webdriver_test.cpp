// The WebDriver client and its child processes: failure paths against stand-in drivers, and the
// whole command set against the real Chromium through the real chromedriver.
#include "login/webdriver.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "login/child_process.h"
#include "support/loopback_server.h"
#include "support/probes.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

using test::read_file;
using test::eventually;
using test::process_alive;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& text) {
  fs::path path = dir / name;
  // The unnamed stream closes at the end of the statement. Linux refuses to execute a file that is
  // still open for writing, so the script must be closed before a test starts it.
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

// Live processes whose command line mentions `text` (the browser's profile directory).
std::vector<long> processes_mentioning(const std::string& text) {
  std::vector<long> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process directories in /proc are the ones named by digits alone; skipping the rest also
    // keeps stol from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.find(text) != std::string::npos && process_alive(std::stol(name))) {
      pids.push_back(std::stol(name));
    }
  }
  return pids;
}

// ---- child processes ----

TEST(ChildProcess, PassesEachArgumentUnchangedAndNoticesTheExit) {
  test::ScratchDir dir("kestrix_webdriver");
  const fs::path out = dir.path() / "args.txt";
  // Each of these would be split, expanded, run or dropped if the command line went through a
  // shell unquoted.
  const std::vector<std::string> tricky = {"a b", "$(touch pwned)", "*", "'q\"", ""};
  // After -c and the script, sh takes the next argument as $0, here the output file, and the rest
  // as "$@". printf repeats its format for each argument, so five arguments give five bars and the
  // empty last one shows as "||".
  std::vector<std::string> args = {"-c", "printf '%s|' \"$@\" > \"$0\"", out.string()};
  args.insert(args.end(), tricky.begin(), tricky.end());

  ChildProcess child = ChildProcess::start("/bin/sh", args);
  EXPECT_GT(child.pid(), 0);
  ASSERT_TRUE(eventually([&] { return !child.running(); }, 10));
  EXPECT_EQ(read_file(out), "a b|$(touch pwned)|*|'q\"||");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  child.kill();
  EXPECT_FALSE(child.owned());
}

TEST(ChildProcess, KillEndsTheProcessAndWhatItStarted) {
  struct Case {
    const char* name;
    const char* script;  // starts a grandchild, writes its pid to $0 and waits
    std::chrono::milliseconds grace;
    double min_s, max_s;  // how long kill() may take
  };
  // The first case ends well inside its 5 s grace, so kill() must notice the exit and not sit the
  // time out. In the second the shell ignores SIGTERM and so does its sleep, which inherits the
  // ignored signal; kill() has to wait the full 0.5 s and then use something stronger.
  const Case cases[] = {
      {"ends on SIGTERM", "sleep 60 & echo $! > \"$0\"; wait", std::chrono::milliseconds(5000), 0,
       2.5},
      {"ignores SIGTERM", "trap '' TERM; sleep 60 & echo $! > \"$0\"; wait",
       std::chrono::milliseconds(500), 0.5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir("kestrix_webdriver");
    const fs::path pid_file = dir.path() / "pid";
    ChildProcess child = ChildProcess::start("/bin/sh", {"-c", c.script, pid_file.string()});
    // Waits for the newline, not just for the file, so the pid is never read half written.
    ASSERT_TRUE(
        eventually([&] { return read_file(pid_file).find('\n') != std::string::npos; }, 10));
    const long grandchild = std::stol(read_file(pid_file));
    // Kept now, because the child object gives its process up in kill().
    const long pid = static_cast<long>(child.pid());
    ASSERT_TRUE(child.running());
    ASSERT_TRUE(process_alive(grandchild));

    const auto start = Clock::now();
    child.kill(c.grace);
    const double took = seconds_since(start);
    EXPECT_GE(took, c.min_s);
    EXPECT_LT(took, c.max_s);
    EXPECT_FALSE(child.owned());
    EXPECT_FALSE(child.running());
    // An ended child that nobody waited for would still have its /proc entry, so the missing entry
    // shows that kill() collected it.
    EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(pid)));  // reaped
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }, 2));
  }
}

// A child with a temporary directory of its own, whose script starts one process that stays in
// its group and one that detaches itself (a new session, its parent gone: as the browser's crash
// handlers do), fills a profile folder in its TMPDIR, and writes down the two pids and the TMPDIR.
class ChildFamily {
 public:
  // $0 is the pid file. The subshell ends as soon as it has started the detached process, which
  // orphans it, and setsid takes it out of the shell's group, so a signal to the group does not
  // reach it. The TMPDIR goes to a second file last, so that file's newline means the profile step
  // is over too. The closing wait keeps the shell alive until it is killed.
  static constexpr const char* kScript =
      "sleep 60 & echo $! > \"$0\"; "
      "(setsid sleep 61 & echo $! >> \"$0\"); "
      "mkdir -p \"$TMPDIR/profile/Default\" && echo x > \"$TMPDIR/profile/Default/Cookies\"; "
      "echo \"$TMPDIR\" > \"$0.tmp\"; wait";

  explicit ChildFamily(const fs::path& dir) : pid_file_(dir / "pids") {}
  std::vector<std::string> args() const { return {"-c", kScript, pid_file_.string()}; }

  // Waits for the script to write everything down; false when it did not in time.
  bool wait_until_started() {
    const bool started = eventually(
        [&] {
          const std::string pids = read_file(pid_file_);
          return std::count(pids.begin(), pids.end(), '\n') == 2 &&
                 read_file(pid_file_.string() + ".tmp").find('\n') != std::string::npos;
        },
        10);
    if (!started) return false;
    std::istringstream pids(read_file(pid_file_));
    for (long pid = 0; pids >> pid;) pids_.push_back(pid);
    temp_dir_ = read_file(pid_file_.string() + ".tmp");
    // Drops the newline echo added. The wait above saw it, so the string is not empty.
    temp_dir_.pop_back();
    return true;
  }
  const std::vector<long>& pids() const { return pids_; }
  const std::string& temp_dir() const { return temp_dir_; }
  // Before wait_until_started() has succeeded there are no pids to check and the answer would say
  // nothing, so tests ask only after that.
  bool all_gone() const {
    for (long pid : pids_) {
      if (process_alive(pid)) return false;
    }
    return !fs::exists(temp_dir_);
  }

 private:
  fs::path pid_file_;
  std::vector<long> pids_;
  std::string temp_dir_;
};

TEST(ChildProcess, KillEndsWhatDetachedItselfAndRemovesTheTemporaryDirectory) {
  test::ScratchDir dir("kestrix_webdriver");
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  // Set before the child starts, because the child's own temporary directory is made under it.
  const test::ScopedEnv tmpdir("TMPDIR", tmp.string());
  ChildFamily family(dir.path());
  ChildProcess child = ChildProcess::start("/bin/sh", family.args(), false, true);
  ASSERT_TRUE(family.wait_until_started());
  EXPECT_EQ(fs::path(family.temp_dir()).parent_path(), tmp) << "under this program's TMPDIR";
  EXPECT_TRUE(fs::exists(fs::path(family.temp_dir()) / "profile" / "Default" / "Cookies"));
  // Both must be alive first, or all_gone() after the kill would prove nothing.
  for (long pid : family.pids()) ASSERT_TRUE(process_alive(pid));

  child.kill(std::chrono::milliseconds(500));
  EXPECT_FALSE(child.owned());
  EXPECT_TRUE(eventually([&] { return family.all_gone(); }, 2));
  EXPECT_TRUE(fs::is_empty(tmp));
}

// This program killed outright (SIGKILL: no clean-up of its own runs): its child and everything
// the child started still end within seconds, and the child's temporary directory goes.
TEST(ChildProcess, EndsWithThisProgramEvenWhenItIsKilled) {
  test::ScratchDir dir("kestrix_webdriver");
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  ChildFamily family(dir.path());
  const std::vector<std::string> args = family.args();
  // The forked copy plays this program, so it can be killed without ending the test run.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // An exception must not leave this block: the copy would go on into the test framework and run
    // the remaining tests a second time. _exit ends it at once, without exit handlers or a second
    // flush of inherited output.
    try {
      ChildProcess child = ChildProcess::start("/bin/sh", args, false, true);
      for (;;) ::pause();
    } catch (...) {
      ::_exit(3);
    }
  }
  // Kept and checked after the kill, so a failed start does not leave the forked copy and its
  // children running.
  const bool started = family.wait_until_started();
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  ASSERT_TRUE(started);
  // Ended by the signal, not by _exit(3), which would mean the child never started.
  EXPECT_TRUE(WIFSIGNALED(status));
  // No destructor ran in the killed copy, so whatever ends the family and removes the directory
  // has to outlive it.
  EXPECT_TRUE(eventually([&] { return family.all_gone(); }, 10));
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(ChildProcess, MissingProgramIsAnErrorAtStart) {
  // The error has to come from start() itself, not from a child that exits a moment later.
  EXPECT_THROW(ChildProcess::start("/nonexistent/kestrix-no-such-program", {}), ChildProcessError);
}

// ---- selectors ----

TEST(CssIdSelector, EscapesWhatCssWouldMisread) {
  // A leading digit, or one right after a leading hyphen, cannot start a CSS name, so it is
  // written as its hex code and a blank: 1 is hex 31. Other special characters get a backslash, a
  // newline its hex code, and NUL becomes U+FFFD. The length 3 keeps the NUL in that input. Its
  // expected text is split into two literals because the b would otherwise be read as another hex
  // digit.
  const std::pair<std::string, std::string> cases[] = {
      {"dologin", "#dologin"},
      {"switcher_plogin", "#switcher_plogin"},
      {"1st", "#\\31 st"},
      {"-1", "#-\\31 "},
      {"-", "#\\-"},
      {"a.b:c", "#a\\.b\\:c"},
      {"a b", "#a\\ b"},
      {"it's\"", "#it\\'s\\\""},
      {"x\ny", "#x\\a y"},
      {"登录", "#登录"},
      {std::string("a\0b", 3),
       "#a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& [id, selector] : cases) {
    EXPECT_EQ(css_id_selector(id), selector) << id;
  }
}

// ---- driver failures, against stand-in drivers ----

TEST(ChromeDriverService, DriverThatCannotServeIsAnErrorNotAHang) {
  test::ScratchDir dir("kestrix_webdriver");
  struct Case {
    const char* name;
    std::string path;
    double ready_timeout_s;
    double max_s;
    const char* message;
  };
  // The first two may wait 20 s but must fail within 2 and 5 s, so the failure has to be noticed
  // and not waited out. The third never becomes ready and has to end at its own 1.5 s limit. Its
  // unusual sleep time is what the search at the end looks for.
  const Case cases[] = {
      {"missing", (dir.path() / "no-such-driver").string(), 20, 2, "cannot start ChromeDriver"},
      {"exits at once", write_script(dir.path(), "exits", "#!/bin/sh\nexit 1\n").string(), 20, 5,
       "exited before it was ready"},
      {"never answers", write_script(dir.path(), "silent", "#!/bin/sh\nsleep 6071\n").string(), 1.5,
       5, "not ready within"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    try {
      ChromeDriverService service(c.path, false, c.ready_timeout_s);
      ADD_FAILURE() << "the driver started";
    } catch (const WebDriverError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_LT(seconds_since(start), c.max_s);
  }
  // The driver that never answered was ended, with what it had started.
  EXPECT_TRUE(eventually(
      [&] {
        // A shell script's command line contains its path, which finds the script; its sleep is
        // found by name and argument with the NUL between them: 5 + 1 + 4 = 10 bytes. The literal
        // is split after the NUL, because the digits 6 and 0 would otherwise join its octal
        // escape.
        return processes_mentioning(dir.path().string() + "/silent").empty() &&
               processes_mentioning(std::string("sleep\0"
                                                "6071",
                                                10))
                   .empty();
      },
      2));
}

// A driver that opens a session and then misbehaves in the ways a real one can.
class WebDriverFakeDriver : public ::testing::Test {
 protected:
  // The driver sits in an optional so that a test can stop it halfway and see what the session
  // does without it.
  void SetUp() override { driver_.emplace([this](httplib::Server& server) { routes(server); }); }

  void routes(httplib::Server& server) {
    server.Post("/session", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      new_session_body_ = req.body;
      res.set_content(R"({"value":{"sessionId":"s1","capabilities":{}}})", "application/json");
    });
    // A well-formed error reply: the test expects its error text as the exception's code and its
    // message in what().
    server.Post("/session/s1/url", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(
          R"({"value":{"error":"no such window","message":"target window already closed","stacktrace":""}})",
          "application/json");
    });
    server.Get("/session/s1/cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>gateway</html>", "text/html");
    });
    server.Post("/session/s1/window/minimize",
                [this](const httplib::Request&, httplib::Response& res) {
                  // The wait gives the mutex up, so other requests can still use it. It ends when
                  // stop_driver() sets release_ or after 20 s, far beyond the one second the
                  // client is given.
                  std::unique_lock<std::mutex> lock(mutex_);
                  released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
                  res.set_content(R"({"value":null})", "application/json");
                });
    server.Delete("/session/s1", [this](const httplib::Request&, httplib::Response& res) {
      ++quits_;
      res.set_content(R"({"value":null})", "application/json");
    });
  }

  void TearDown() override { stop_driver(); }

  // The body of the last new-session request; the driver's thread writes it.
  std::string new_session_body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return new_session_body_;
  }

  // Lets a hanging reply finish, then stops the server.
  void stop_driver() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Released before the reset, as stopping the server waits for the reply in progress. A
      // second call finds the optional empty and does nothing more, so TearDown may follow a test
      // that stopped the driver itself.
      release_ = true;
    }
    released_.notify_all();
    driver_.reset();
  }

  // Declared before the mutex and the condition its handlers use, so it would be destroyed after
  // them. stop_driver() in TearDown therefore has to end the server while they still exist.
  std::optional<test::LoopbackServer> driver_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::string new_session_body_;
  std::atomic<int> quits_{0};
};

TEST_F(WebDriverFakeDriver, AsksForTheChromeSessionItWasGiven) {
  ChromeOptions options;
  options.args = {"--headless=new", "--no-sandbox"};
  options.exclude_switches = {"enable-logging"};
  WebDriverSession session = WebDriverSession::start(driver_->url(), options);
  EXPECT_EQ(session.id(), "s1");
  Json body = Json::parse(new_session_body());
  const Json& always = body["capabilities"]["alwaysMatch"];
  EXPECT_EQ(always["pageLoadStrategy"], "none");
  EXPECT_EQ(always["goog:chromeOptions"]["args"], Json(options.args));
  EXPECT_EQ(always["goog:chromeOptions"]["excludeSwitches"], Json::array({"enable-logging"}));
  EXPECT_FALSE(always["goog:chromeOptions"].contains("binary"));  // the driver finds Chrome

  options.binary = "/opt/chrome/chrome";
  WebDriverSession second = WebDriverSession::start(driver_->url(), options);
  EXPECT_EQ(
      Json::parse(new_session_body())["capabilities"]["alwaysMatch"]["goog:chromeOptions"]["binary"],
      "/opt/chrome/chrome");
}

TEST_F(WebDriverFakeDriver, EveryFailureIsAWebDriverErrorWithinTheTimeLimit) {
  WebDriverTimeouts timeouts;
  timeouts.command = 1;
  WebDriverSession session = WebDriverSession::start(driver_->url(), ChromeOptions{}, timeouts);

  struct Case {
    const char* name;
    std::function<void()> call;
    // Empty when the failure did not come as an error reply of the driver.
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"error reply", [&] { session.navigate("http://example.invalid/"); }, "no such window",
       "target window already closed"},
      {"reply not JSON", [&] { session.get_cookies(); }, "", "not JSON"},
      {"driver hangs", [&] { session.minimize(); }, "", "did not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const WebDriverError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // A hanging driver is cut off once no data came for the time limit (curl checks that
    // about once a second).
    EXPECT_LT(seconds_since(start), 8.0);
  }

  // The driver is gone: still an error, at once.
  stop_driver();
  const auto start = Clock::now();
  EXPECT_THROW(session.navigate("http://example.invalid/"), WebDriverError);
  EXPECT_LT(seconds_since(start), 2.0);
}

TEST_F(WebDriverFakeDriver, QuitOnceAndOnlyOnce) {
  {
    WebDriverSession session = WebDriverSession::start(driver_->url(), ChromeOptions{});
    // The moved-from session is inactive, so its destructor must not send a quit of its own.
    WebDriverSession moved = std::move(session);
    EXPECT_FALSE(session.active());
    EXPECT_TRUE(moved.active());
    moved.quit();
    EXPECT_FALSE(moved.active());
    EXPECT_THROW(moved.navigate("http://example.invalid/"), WebDriverError);
  }
  // Counted after both objects are gone: the explicit quit is the one request, and neither
  // destructor added another.
  EXPECT_EQ(quits_, 1);
  { WebDriverSession dropped = WebDriverSession::start(driver_->url(), ChromeOptions{}); }
  EXPECT_EQ(quits_, 2);  // an open session is quit when dropped
}

// ---- the real browser ----

// The pages the browser is driven through: a login button that shows up late, a hint that hides
// on click, a login frame with a field and a button that sends what was typed to the server,
// cookies set by the server and by script.
class TestSite {
 public:
  std::string url() const { return site_.url(); }
  std::string typed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return typed_;
  }

 private:
  void routes(httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "server_cookie=from-server; Path=/");
      // The button starts hidden and a timer shows it after 500 ms, so the test has to poll for
      // it. The login frame gets its address only on the click.
      res.set_content(R"html(<!DOCTYPE html><html><body>
<div id="hint">press the button</div>
<button id="dologin" style="display:none" onclick="openLogin()">login</button>
<div id="user.name:1">an id that needs escaping</div>
<div id="hidden_one" style="display:none">never shown</div>
<iframe id="loginIframe" style="display:none" width="400" height="200"></iframe>
<script>
document.cookie = "js_cookie=from-js; path=/";
setTimeout(function () { document.getElementById("dologin").style.display = "inline"; }, 500);
function openLogin() {
  document.getElementById("hint").style.display = "none";
  var frame = document.getElementById("loginIframe");
  frame.src = "/frame";
  frame.style.display = "block";
}
</script></body></html>)html",
                      "text/html; charset=utf-8");
    });
    server.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      // The page hides its login block only after /typed has answered, so once the block is
      // invisible the server has stored the text.
      res.set_content(R"html(<!DOCTYPE html><html><body><div id="login">
<input id="u" type="text">
<button id="login_button" onclick="send()">go</button></div>
<script>
function send() {
  var value = document.getElementById("u").value;
  fetch("/typed?u=" + encodeURIComponent(value)).then(function () {
    document.getElementById("login").style.display = "none";
  });
}
</script></body></html>)html",
                      "text/html; charset=utf-8");
    });
    server.Get("/typed", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      typed_ = req.get_param_value("u");
      res.set_content("ok", "text/plain");
    });
  }

  std::mutex mutex_;
  std::string typed_;
  // Declared last, so it stops before the mutex and the string its handler uses are destroyed.
  test::LoopbackServer site_{[this](httplib::Server& server) { routes(server); }};
};

ChromeOptions headless_chromium(const fs::path& profile) {
  ChromeOptions options;
  options.binary = kChromium;
  // Chromium does not start as root with its sandbox on, and a small /dev/shm, as in containers,
  // can crash it. The profile directory keeps runs apart and also marks the browser's command
  // lines for processes_mentioning().
  options.args = {"--headless=new",
                  "--no-sandbox",
                  "--disable-gpu",
                  "--disable-dev-shm-usage",
                  "--no-first-run",
                  "--no-default-browser-check",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--user-data-dir=" + profile.string()};
  options.exclude_switches = {"enable-logging"};
  return options;
}

// Checks one wait that must run out of time: it throws a timeout naming the id, after its limit
// and not much later.
void expect_wait_times_out(const std::function<void()>& wait, const std::string& id,
                           double limit_s) {
  const auto start = Clock::now();
  try {
    wait();
    ADD_FAILURE() << "the wait for #" << id << " did not time out";
  } catch (const WebDriverTimeout& e) {
    EXPECT_NE(std::string(e.what()).find("#" + id), std::string::npos) << e.what();
  }
  const double took = seconds_since(start);
  // The lower bound catches a wait that gives up early; the 3 s on top allow for the last poll and
  // a slow driver.
  EXPECT_GE(took, limit_s);
  EXPECT_LT(took, limit_s + 3.0);
}

TEST(WebDriverBrowser, DrivesChromiumThroughALoginLikePage) {
  ASSERT_TRUE(fs::exists(kChromium)) << kChromium << " is missing: install chromium";
  ASSERT_TRUE(fs::exists(kChromeDriver)) << kChromeDriver << " is missing: install chromium-driver";
  TestSite site;
  // Declared before the service and the session, so it is destroyed after them: the browser has
  // been quit before its profile directory goes.
  test::ScratchDir profile("kestrix_webdriver");
  const std::string profile_arg = "--user-data-dir=" + profile.path().string();

  ChromeDriverService service(kChromeDriver);
  ASSERT_TRUE(service.running());
  WebDriverSession session =
      WebDriverSession::start(service.url(), headless_chromium(profile.path()));
  ASSERT_TRUE(session.active());
  // Shows that the search does find this browser, or the empty result after quit would prove
  // nothing.
  EXPECT_FALSE(processes_mentioning(profile_arg).empty());

  session.set_window_size(1936, 1056);
  session.navigate(site.url() + "/");

  // The button appears half a second after the page: the wait polls until then.
  const std::string dologin = session.wait_until_visible("dologin", 10);
  EXPECT_TRUE(session.is_displayed(session.find_element_by_id("user.name:1")));
  try {
    session.find_element_by_id("never_there");
    ADD_FAILURE() << "found a missing element";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.code(), "no such element");
  }
  expect_wait_times_out([&] { session.wait_until_visible("never_there", 1.0); }, "never_there",
                        1.0);
  expect_wait_times_out([&] { session.wait_until_visible("hidden_one", 1.0); }, "hidden_one", 1.0);
  // The button is visible by now and nothing hides it, so this wait runs out.
  expect_wait_times_out([&] { session.wait_until_invisible_or_gone("dologin", 1.0); }, "dologin",
                        1.0);
  session.wait_until_invisible_or_gone("never_there", 1.0);  // gone counts at once

  session.click(dologin);
  session.wait_until_invisible_or_gone("hint", 5);
  EXPECT_FALSE(session.is_displayed(session.find_element_by_id("hint")));

  // Inside the login frame: type, submit, and see the typed text arrive at the server.
  session.switch_to_frame(session.wait_until_visible("loginIframe", 10));
  // The frame's page loads on its own after the click, so its field is waited for too.
  const std::string field = session.wait_until_visible("u", 10);
  const std::string typed = "o0123456 登录 test";
  session.send_keys(field, typed);
  session.click(session.find_element_by_id("login_button"));
  session.wait_until_invisible_or_gone("login", 10);
  EXPECT_EQ(site.typed(), typed);
  EXPECT_THROW(session.find_element_by_id("dologin"), WebDriverError);  // not in the frame

  session.switch_to_default_content();
  EXPECT_TRUE(session.is_displayed(session.find_element_by_id("dologin")));
  EXPECT_THROW(session.find_element_by_id("u"), WebDriverError);  // only in the frame

  // Cookies from the server's reply and from the page's script.
  std::map<std::string, WebCookie> cookies;
  for (const WebCookie& cookie : session.get_cookies()) cookies[cookie.name] = cookie;
  ASSERT_TRUE(cookies.count("server_cookie"));
  ASSERT_TRUE(cookies.count("js_cookie"));
  EXPECT_EQ(cookies["server_cookie"].value, "from-server");
  EXPECT_EQ(cookies["server_cookie"].domain, "127.0.0.1");
  EXPECT_EQ(cookies["server_cookie"].path, "/");
  EXPECT_EQ(cookies["js_cookie"].value, "from-js");
  const auto js_cookie = session.get_cookie("js_cookie");
  ASSERT_TRUE(js_cookie.has_value());
  EXPECT_EQ(js_cookie->value, "from-js");
  EXPECT_FALSE(session.get_cookie("absent_cookie").has_value());
  // A name with a blank and separators is looked up like any other and is simply absent, not an
  // error.
  EXPECT_FALSE(session.get_cookie("odd name;=").has_value());

  // Headless Chromium accepts the minimise command (it has no real window to minimise).
  EXPECT_NO_THROW(session.minimize());

  // Quitting closes the browser and leaves the driver running.
  session.quit();
  EXPECT_FALSE(session.active());
  EXPECT_TRUE(eventually([&] { return processes_mentioning(profile_arg).empty(); }, 10))
      << "the browser is still running after quit";
  EXPECT_TRUE(service.running());
  EXPECT_THROW(session.navigate(site.url() + "/"), WebDriverError);

  // A second browser, closed on a background thread together with its driver.
  test::ScratchDir second_profile("kestrix_webdriver");
  const std::string second_arg = "--user-data-dir=" + second_profile.path().string();
  WebDriverSession second =
      WebDriverSession::start(service.url(), headless_chromium(second_profile.path()));
  second.navigate(site.url() + "/");
  second.wait_until_visible("dologin", 10);
  // Read before the move, since the service object gives up its driver there.
  const long driver_pid = static_cast<long>(service.pid());
  // Both are handed over, since the background thread needs them after this call returns.
  close_in_background(std::move(second), std::move(service));
  EXPECT_FALSE(second.active());
  EXPECT_TRUE(eventually(
      [&] { return processes_mentioning(second_arg).empty() && !process_alive(driver_pid); }, 20))
      << "the background close left the browser or the driver running";
}

}  // namespace
}  // namespace kestrix
