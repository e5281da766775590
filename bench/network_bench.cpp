// Throughput of the request layer: GET and form POST through Network against an in-process
// keep-alive loopback server (requests per second, connections opened per request), and the
// reply processing alone (decoding, parsing, success rule and the log line's text form).
#include <chrono>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "config/config.h"
#include "core/http_client.h"
#include "core/json.h"
#include "service/network.h"
#include "sample_replies.h"

namespace kestrix {
namespace {

// An AMS-style form body of 28 fields.
std::string sample_form() {
  std::string body = "iActivityId=353266&iFlowId=696306&g_tk=193485963&skey=@AbCdEfGhI";
  // Counting starts at 4 because the line above already holds four fields, so 24 more bring the
  // body to 28.
  for (int i = 4; i < 28; ++i) body += "&field" + std::to_string(i) + "=value%20" + std::to_string(i);
  return body;
}

// Once the constructor returns, the server is accepting requests, so start-up is never part of a
// measured request.
class ReplyServer {
 public:
  ReplyServer() {
    // Far above the 1,000 requests of a run, so the server's own limit doesn't close the
    // connection and distort the connection count.
    server_.set_keep_alive_max_count(1000000);
    server_.set_tcp_nodelay(true);
    const auto answer = [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ret": 0, "msg": "ok"})", "application/json");
    };
    server_.Get("/", answer);
    server_.Post("/", answer);
    // Binding comes before the thread starts: the system picks a free port, and port_ is set
    // before url() can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReplyServer() {
    // The stop must come first: listen_after_bind returns only then, and the join would otherwise
    // wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The statistics are running totals, so the caller takes `before` after its setup and just ahead
// of the loop. The difference is averaged over the iterations: one connection reused for 1,000
// requests reports 0.001.
void report(benchmark::State& state, const http::Stats& before) {
  const http::Stats after = http::stats();
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["connections_per_request"] =
      benchmark::Counter(static_cast<double>(after.connections_opened - before.connections_opened),
                         benchmark::Counter::kAvgIterations);
}

void BM_NetworkGet(benchmark::State& state) {
  ReplyServer server;
  const CommonConfig common;
  const Network network("01234567-89ab-cdef-0123-456789abcdef", "o0123456789", "@AbCdEfGhI", common);
  const std::string url = server.url() + "?_service=app.role.bind_list&appVersion=106&sRoleName=中文";
  const http::Stats before = http::stats();
  for (auto _ : state) benchmark::DoNotOptimize(network.get("bench", url, false));
  report(state, before);
}
// Real time makes the rate count the waiting for the server's thread, which this thread's CPU time
// would miss.
BENCHMARK(BM_NetworkGet)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NetworkPost(benchmark::State& state) {
  ReplyServer server;
  const CommonConfig common;
  const Network network("01234567-89ab-cdef-0123-456789abcdef", "o0123456789", "@AbCdEfGhI", common);
  const std::string body = sample_form();
  const http::Stats before = http::stats();
  // The body is built once outside the loop, but the URL string is rebuilt in each timed
  // iteration.
  for (auto _ : state) benchmark::DoNotOptimize(network.post("bench", server.url(), body, false));
  report(state, before);
}
BENCHMARK(BM_NetworkPost)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProcessResult(benchmark::State& state) {
  http::Response response;
  response.status = 200;
  response.body = bench::gift_list_reply();
  const std::optional<http::Response> res = response;
  for (auto _ : state) benchmark::DoNotOptimize(Network::process_result("bench", res, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * response.body.size()));
}
BENCHMARK(BM_ProcessResult)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrix

BENCHMARK_MAIN();
