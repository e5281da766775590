// Throughput of the per-account worker's GET path: 1,000 requests through AccountRunner::get
// (template filling, the session's headers and cookies, the HTTP client, reply parsing and the
// success rule) against an in-process loopback server answering {"ret":0}. Reports requests per
// second, CPU time per request (the benchmark's CPU column, one request per iteration) and
// connections opened per request, which shows whether connections are reused.
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "config/config.h"
#include "core/http_client.h"
#include "core/json.h"
#include "service/account_runner.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// A keep-alive loopback server answering every GET with {"ret":0}.
class ReplyServer {
 public:
  ReplyServer() {
    server_.set_keep_alive_max_count(100000);
    server_.set_keep_alive_timeout(5);
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ret":0})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReplyServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A fresh working directory for the runner's local files, removed afterwards.
class ScratchDir {
 public:
  ScratchDir()
      : old_(fs::current_path()),
        dir_(fs::temp_directory_path() /
             ("kestrix_runner_bench_" + std::to_string(std::random_device{}()))) {
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  ~ScratchDir() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

 private:
  fs::path old_;
  fs::path dir_;
};

void BM_AccountRunnerGet(benchmark::State& state) {
  ScratchDir scratch;
  ReplyServer server;

  AccountConfig account;
  account.name = "bench";
  account.login_mode = "by_hand";
  account.account_info.uin = "o0123456789";
  account.account_info.skey = "@AbCdEfGhI";
  account.sDeviceID = "01234567-89ab-cdef-0123-456789abcdef";
  account.g_tk = "193485963";
  account.sDjcSign = "0a1b2c3d4e5f";
  CommonConfig common;
  AccountRunner runner(account, common);

  const std::string url =
      "http://127.0.0.1:{port}/daoju/igw/main/?_service=app.role.bind_list&appVersion={appVersion}"
      "&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json";
  const FormatValues values = {{"port", std::to_string(server.port())}};

  const http::Stats before = http::stats();
  for (auto _ : state) {
    // print_res false: the reply line goes to debug level, so the console stays quiet.
    benchmark::DoNotOptimize(runner.get("bench", url, values, false));
  }
  const http::Stats after = http::stats();

  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["connections_per_request"] = benchmark::Counter(
      static_cast<double>(after.connections_opened - before.connections_opened),
      benchmark::Counter::kAvgIterations);
  state.counters["requests_sent"] =
      static_cast<double>(after.requests - before.requests);
}
BENCHMARK(BM_AccountRunnerGet)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kestrix

BENCHMARK_MAIN();
