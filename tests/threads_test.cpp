// What the program shares between threads, used from several threads at once: the logger, the
// usage-counter increments on their own threads, the browser closes on theirs, and the HTTP
// client's shared caches and handle pool. Each case checks the outcome (every line whole, every
// increment counted once, every close done once, every request answered with its own reply);
// scripts/test-tsan.sh runs them under ThreadSanitizer, which checks that nothing races.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <fmt/format.h>

#include "core/http_client.h"
#include "core/log.h"
#include "core/json.h"
#include "core/util.h"
#include "login/webdriver.h"
#include "maintenance/usage_count.h"
#include "support/captured_stderr.h"
#include "support/fake_counter_store.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/reply_server.h"
#include "support/probes.h"
#include "support/scratch_dir.h"
#include "support/self_signed.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Runs `body(t)` on `count` threads that start together.
void run_together(int count, const std::function<void(int)>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&go, &body, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
}

// Every "thread T entry I" of `lines` that matches `whole`, counted; a line that mentions an
// entry but does not match is a torn or mixed line.
std::map<std::string, int> whole_entries(const std::string& text, const std::regex& whole) {
  std::map<std::string, int> seen;
  std::istringstream lines(text);
  const std::regex id(R"(thread \d+ entry \d+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (!std::regex_search(line, found, id)) continue;
    EXPECT_TRUE(std::regex_match(line, whole)) << "torn line: " << line;
    ++seen[found.str()];
  }
  return seen;
}

TEST(SharedLogger, EntriesFromSeveralThreadsReachFileConsoleAndListenersWhole) {
  test::ScratchDir dir("kestrix_threads_log");
  set_console_colours(true);  // the console's layout as a terminal gets it, though it goes to a file
  log::init((dir / "logs").string());
  log::set_console_level(log::Level::info);
  test::LogCapture capture;
  constexpr int kThreads = 4;
  constexpr int kEntries = 150;
  const std::string payload(200, 'q');

  std::string console;
  {
    test::CapturedStderr captured(dir / "console.txt");
    std::atomic<bool> logging{true};
    // Listeners come and go while the entries are written.
    std::thread churn([&logging] {
      while (logging) {
        test::LogCapture passing;
        std::this_thread::yield();
      }
    });
    run_together(kThreads, [&payload](int t) {
      for (int i = 0; i < kEntries; ++i) KLOG_INFO("thread {} entry {} {}", t, i, payload);
    });
    logging = false;
    churn.join();
    log::flush();
    console = captured.release();
  }

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) expected.insert(fmt::format("thread {} entry {}", t, i));
  }
  const auto exactly_once = [&expected](const std::map<std::string, int>& seen, const char* where) {
    EXPECT_EQ(seen.size(), expected.size()) << where;
    for (const auto& [entry, times] : seen) {
      EXPECT_EQ(times, 1) << where << ": " << entry;
      EXPECT_TRUE(expected.count(entry)) << where << ": " << entry;
    }
  };
  exactly_once(whole_entries(test::read_file(log::log_file_path()),
                             std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[kestrix\] )"
                                        R"(\w+:\d+ INFO : thread \d entry \d+ q{200})")),
               "file");
  exactly_once(whole_entries(console, std::regex(R"(\x1b\[35m.* \x1b\[35m\[kestrix\] \x1b\[35m\w+:\d+ +)"
                                                 R"(\x1b\[[\d;]*mINFO : thread \d entry \d+ q{200}\x1b\[0m)")),
               "console");
  set_console_colours(std::nullopt);
  std::map<std::string, int> received;
  for (const auto& line : capture.lines()) {
    if (line.rfind("thread ", 0) == 0) ++received[line.substr(0, line.find(" q"))];
  }
  exactly_once(received, "listener");
}

TEST(SharedCounterClient, EveryBackgroundIncreaseIsCountedOnce) {
  test::FakeCounterStore store;
  const std::vector<std::string> names = {"global_count", "version/ver4.3.0 2020-11-18",
                                          "user_count/host-1", "version_user_usage/4.3.0/host-1"};
  for (const auto& name : names) {
    for (const auto& period : time_periods()) store.add(name, period, 0);
  }
  set_counter_store(store.client(test::FakeCounterStore::kAppKey, 10));
  constexpr int kRounds = 5;
  // Increases start from several threads at once, each on a thread of its own, while the main
  // thread keeps reading counts through the same client.
  run_together(static_cast<int>(names.size()), [&names](int t) {
    for (int round = 0; round < kRounds; ++round) increase_counter(names[static_cast<std::size_t>(t)]);
  });
  for (int i = 0; i < 5; ++i) EXPECT_GE(get_count(names[0], "all"), 0);
  EXPECT_TRUE(wait_for_counter_threads(std::chrono::seconds(60)));
  set_counter_store(nullptr);

  for (const auto& name : names) {
    for (const auto& period : time_periods()) {
      EXPECT_EQ(store.counts(name, period), std::vector<std::int64_t>{kRounds}) << name << " " << period;
    }
  }
  EXPECT_EQ(store.increments(), names.size() * time_periods().size() * kRounds);
  EXPECT_EQ(store.records(), names.size() * time_periods().size()) << "no record made twice";
}

// A stand-in ChromeDriver: answers its status, opens one session, notes each quit and shutdown
// in <dir>/<port>.log, and exits after /shutdown.
constexpr const char* kFakeDriver = R"(#!/usr/bin/env python3
import http.server, json, os, sys, threading
port = int(next(a for a in sys.argv if a.startswith("--port="))[7:])
log = os.path.join(os.path.dirname(os.path.abspath(__file__)), "%d.log" % port)
def note(text):
    with open(log, "a") as f:
        f.write(text + "\n")
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def answer(self, value):
        body = json.dumps({"value": value}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == "/status":
            self.answer({"ready": True})
        elif self.path == "/shutdown":
            note("shutdown")
            self.answer(None)
            threading.Timer(0.1, lambda: os._exit(0)).start()
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.answer({"sessionId": "s%d" % port, "capabilities": {}})
    def do_DELETE(self):
        note("quit " + self.path)
        self.answer(None)
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
)";

TEST(BrowserClose, SeveralClosesOnTheirOwnThreadsEachQuitAndStopOnce) {
  test::ScratchDir dir("kestrix_threads_close");
  const fs::path driver = dir / "fake-chromedriver";
  std::ofstream(driver) << kFakeDriver;
  fs::permissions(driver, fs::perms::owner_all);

  struct Opened {
    std::string port;
    long pid;
  };
  std::vector<Opened> opened;
  std::vector<std::pair<WebDriverSession, ChromeDriverService>> browsers;
  for (int i = 0; i < 3; ++i) {
    ChromeDriverService service(driver.string());
    WebDriverSession session = WebDriverSession::start(service.url(), ChromeOptions{});
    opened.push_back({service.url().substr(service.url().rfind(':') + 1), static_cast<long>(service.pid())});
    browsers.emplace_back(std::move(session), std::move(service));
  }
  // Every close runs at once, while this thread logs and sends requests of its own.
  for (auto& [session, service] : browsers) close_in_background(std::move(session), std::move(service));
  const test::ReplyServer server("{}");
  http::Request request;
  request.url = server.url("/");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(http::perform(request).body, "{}");
    KLOG_DEBUG("main thread request {}", i);
  }

  for (const Opened& o : opened) {
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(o.pid); }, 20)) << "driver " << o.pid << " still runs";
    EXPECT_EQ(test::read_file(dir / (o.port + ".log")), "quit /session/s" + o.port + "\nshutdown\n");
  }
}

// Answers every request with its own `id`, after a moment, so that transfers overlap.
void echo_routes(httplib::Server& server) {
  server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    res.set_content(req.get_param_value("id"), "text/plain");
  });
}

TEST(SharedHttpClient, RequestsFromSeveralThreadsAtOnceEachGetTheirOwnReply) {
  const test::SelfSigned self;
  httplib::SSLServer secure(self.cert, self.key);
  secure.set_keep_alive_max_count(1000);
  echo_routes(secure);
  const int secure_port = secure.bind_to_any_port("127.0.0.1");
  std::thread secure_thread([&] { secure.listen_after_bind(); });
  while (!secure.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const test::LoopbackServer plain(echo_routes, 5);

  test::ScratchDir dir("kestrix_threads_http");
  {
    self.write_pem((dir / "ca.pem").string());
  }
  http::set_extra_ca_file((dir / "ca.pem").string());

  // No more threads than the test servers' listen backlog (five): connections beyond it are
  // dropped by the system, which no client can help.
  constexpr int kThreads = 5;
  constexpr int kRequests = 24;
  const auto before = http::stats();
  std::atomic<int> answered{0};
  // Plain requests go to "localhost" (through the shared name cache), TLS ones to 127.0.0.1
  // (through the shared session cache); every thread mixes both and its own keep-alive headers.
  run_together(kThreads, [&](int t) {
    for (int i = 0; i < kRequests; ++i) {
      const std::string id = std::to_string(t) + "-" + std::to_string(i);
      http::Request request;
      request.url = (i % 2 == 0 ? "https://127.0.0.1:" + std::to_string(secure_port)
                                : "http://localhost:" + std::to_string(plain.port())) +
                    "/echo?id=" + id;
      request.headers = {{"Connection", "Keep-Alive"}, {"X-Thread", std::to_string(t)}};
      try {
        const http::Response response = http::perform(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, id);
        if (response.body == id) ++answered;
      } catch (const http::TransportError& e) {
        ADD_FAILURE() << id << ": " << e.what();
      }
    }
    http::release_thread_state();
  });
  const auto after = http::stats();
  http::set_extra_ca_file("");
  secure.stop();
  secure_thread.join();

  EXPECT_EQ(answered, kThreads * kRequests);
  EXPECT_EQ(after.requests - before.requests, static_cast<std::uint64_t>(kThreads * kRequests));
  // Kept-alive connections are reused: far fewer were opened than requests were sent.
  EXPECT_LT(after.connections_opened - before.connections_opened,
            static_cast<std::uint64_t>(kThreads * kRequests / 2));
}

}  // namespace
}  // namespace kestrix
