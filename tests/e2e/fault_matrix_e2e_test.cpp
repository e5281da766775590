// Every endpoint of a full run against every kind of fault. A clean run of the prepared
// configuration first: its journal is the list of endpoints (host, path, `_service`, and for an
// AMS flow its activity and flow id) together with their normal replies, and its log gives the
// label under which the program sent each request, so an endpoint that a later version calls
// joins the matrix by itself. Then one run per endpoint and fault, the fault armed for every
// attempt: the program must end on its own with 0 or 1 (never a signal, never a hang), show the
// top-level message when it fails, naming the step (one of the endpoint's labels) and its host,
// and leave every state file whole and readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

// Short client time-outs and no waits between attempts keep a faulted run short; the stand-in's
// --quick mode already makes the pauses between requests nothing.
constexpr const char* kFastConfig =
    "[common]\nhttp_timeout = 0.5\n[common.retry]\nretry_wait_time = 0\n";
constexpr int kAttempts = 3;  // max_retry_count of the prepared configuration
// A silent request outlasts every client time-out: http_timeout above, the update pages' 3 s and
// the counter store's 10 s. The client gives up long before, so only those two take longer.
constexpr double kSilentSeconds = 10.5;
constexpr auto kRunLimit = std::chrono::seconds(90);
constexpr const char* kTopLevelMessage = "运行过程中出现未捕获的异常，请加群";

// One endpoint as the stand-in's fault matcher names it, and the members of its normal reply
// that the matrix takes away or spoils.
struct Endpoint {
  std::string host;     // host setting
  std::string path;     // request path (an object id at its end left out)
  std::string service;  // `_service` of the query, "" when none
  std::string activity;  // AMS flows: iActivityId and iFlowId of the body ("" otherwise)
  std::string flow;
  std::string code_member;  // the result code the success rule reads ("" when none)
  std::string data_member;  // the member that carries the reply's data ("" when none)
  Json code_value;
  Json data_value;
  std::set<std::string> labels;  // the program's log labels of its requests in the clean run

  std::string name() const {
    return host + " " + path + (service.empty() ? "" : "?_service=" + service) +
           (flow.empty() ? "" : " " + activity + "-" + flow);
  }
};

// Hosts whose requests don't go through the request layer (no reply line in the log): the
// counter store (its own threads) and the project pages of the update check.
bool outside_request_layer(const std::string& host_setting) {
  return host_setting == "counter_service_host" || host_setting == "pages";
}

// The labels of the request layer's reply lines in a log file, in order: the file line is
// "<time> [kestrix] process_result:<line> <LEVEL>: <label><TAB><reply>".
std::vector<std::string> reply_labels(const std::string& log) {
  std::vector<std::string> labels;
  static const std::regex reply_line(R"( process_result:\d+ [A-Z ]{5}: ([^\t\n]*)\t)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), reply_line); it != std::sregex_iterator(); ++it) {
    labels.push_back((*it)[1].str());
  }
  return labels;
}

// The path without its query, and without a last segment that is an object id (the counter
// store's records), which differs from run to run.
std::string endpoint_path(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  static const std::regex object_id(R"(/[0-9a-f]{16,}$)");
  return std::regex_replace(path, object_id, "/");
}

// The host setting whose value names this Host header.
std::string host_setting(const Json& hosts, const std::string& host_header) {
  for (const auto& [setting, value] : hosts.items()) {
    std::string v = value.get<std::string>();
    if (v.rfind("https://", 0) == 0) v = v.substr(8);
    if (v == host_header) return setting;
  }
  return "";
}

// The result code the success rule reads, and the member with the reply's data.
void pick_members(const Json& reply, Endpoint& endpoint) {
  if (!reply.is_object()) return;
  for (const char* code : {"ret", "code", "iRet"}) {
    if (reply.contains(code)) {
      endpoint.code_member = code;
      endpoint.code_value = reply[code];
      break;
    }
  }
  if (endpoint.code_member.empty() && reply.contains("data") && reply["data"].is_object() &&
      reply["data"].contains("sys_code")) {
    endpoint.code_member = "data.sys_code";
    endpoint.code_value = reply["data"]["sys_code"];
  }
  for (const char* data : {"data", "modRet", "results"}) {
    if (reply.contains(data)) {
      endpoint.data_member = data;
      endpoint.data_value = reply[data];
      return;
    }
  }
  for (const auto& [name, value] : reply.items()) {
    if ((value.is_object() || value.is_array()) && name != endpoint.code_member) {
      endpoint.data_member = name;
      endpoint.data_value = value;
      return;
    }
  }
}

// Every endpoint that the run of the journal called, in the order of their first call, with the
// labels of the request layer's reply lines (`labels`, in the order of the log) given to the
// requests that went through it, one each in order.
std::vector<Endpoint> endpoints_of(const Json& journal, const Json& hosts, const std::vector<std::string>& labels) {
  std::vector<Endpoint> found;
  std::set<std::string> seen;
  std::size_t next_label = 0;
  for (const Json& request : journal) {
    Endpoint endpoint;
    endpoint.host = host_setting(hosts, request.value("host", ""));
    if (endpoint.host.empty()) {
      ADD_FAILURE() << "a request to an unknown host: " << request.dump();
      continue;
    }
    endpoint.path = endpoint_path(request.value("target", ""));
    endpoint.service = query_value(request.value("target", ""), "_service");
    if (endpoint.path.ends_with("/amesvr")) {
      endpoint.activity = form_value(request.value("body", ""), "iActivityId");
      endpoint.flow = form_value(request.value("body", ""), "iFlowId");
    }
    std::string label;
    if (!outside_request_layer(endpoint.host)) {
      if (next_label < labels.size()) label = labels[next_label];
      ++next_label;
    }
    if (!seen.insert(endpoint.name()).second) {
      // A later call of the same endpoint may show members that an earlier reply lacked.
      auto same = std::find_if(found.begin(), found.end(),
                               [&](const Endpoint& e) { return e.name() == endpoint.name(); });
      if (!label.empty()) same->labels.insert(label);
      if (same->code_member.empty() || same->data_member.empty()) {
        Endpoint richer = *same;
        pick_members(request.at("reply"), richer);
        if (same->code_member.empty()) {
          same->code_member = richer.code_member;
          same->code_value = richer.code_value;
        }
        if (same->data_member.empty()) {
          same->data_member = richer.data_member;
          same->data_value = richer.data_value;
        }
      }
      continue;
    }
    pick_members(request.at("reply"), endpoint);
    if (!label.empty()) endpoint.labels.insert(label);
    found.push_back(endpoint);
  }
  if (next_label != labels.size()) {
    // Rarely, under load, the journal holds a request twice (an HTTP client repeats a request on a
    // kept-alive connection that the server closed): the pairs can't be trusted, so each endpoint
    // takes every label of the run, and the failures are still checked for a label and the host.
    std::cout << "[ matrix   ] " << next_label << " requests of the request layer, " << labels.size()
              << " reply lines: each endpoint takes every label\n";
    for (Endpoint& endpoint : found) {
      if (!outside_request_layer(endpoint.host)) endpoint.labels.insert(labels.begin(), labels.end());
    }
  }
  return found;
}

// A value of another JSON type than `normal`.
Json wrong_type_for(const Json& normal) {
  if (normal.is_object() || normal.is_array()) return "unexpected text";
  return Json::array({"unexpected", "array"});
}

// The kinds of fault, each a gtest case of its own so that CTest can run them side by side.
enum class Kind { timeout, refuse, html, http500, missing_member, wrong_type, null_member };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::timeout: return "timeout";
    case Kind::refuse: return "refuse";
    case Kind::html: return "html";
    case Kind::http500: return "http500";
    case Kind::missing_member: return "missing_member";
    case Kind::wrong_type: return "wrong_type";
    case Kind::null_member: return "null_member";
  }
  return "";
}

struct Case {
  std::string label;
  Json fault;
};

// The faults of one kind for one endpoint, each armed for every attempt of its requests.
std::vector<Case> cases_of(Kind kind, const Endpoint& e) {
  Json base = {{"host", e.host}, {"path", e.path}, {"count", kAttempts}};
  if (!e.service.empty()) base["service"] = e.service;
  if (!e.flow.empty()) base["body"] = {{"iActivityId", e.activity}, {"iFlowId", e.flow}};
  const auto with = [&base](Json extra) {
    Json fault = base;
    fault.update(extra);
    return fault;
  };
  std::vector<Case> cases;
  const auto per_member = [&](const char* what, auto make) {
    for (const auto& [member, value] : {std::pair{e.code_member, e.code_value}, std::pair{e.data_member, e.data_value}}) {
      if (!member.empty()) cases.push_back({std::string(what) + " " + member, make(member, value)});
    }
  };
  switch (kind) {
    case Kind::timeout:
      cases.push_back({"timeout", with({{"kind", "timeout"}, {"seconds", kSilentSeconds}})});
      break;
    case Kind::refuse: cases.push_back({"refuse", with({{"kind", "refuse"}})}); break;
    case Kind::html: cases.push_back({"html", with({{"kind", "html"}})}); break;
    case Kind::http500: cases.push_back({"http500", with({{"kind", "http500"}})}); break;
    case Kind::missing_member:
      per_member("without", [&](const std::string& m, const Json&) {
        return with({{"kind", "drop_member"}, {"member", m}});
      });
      break;
    case Kind::wrong_type:
      per_member("wrong type of", [&](const std::string& m, const Json& v) {
        return with({{"kind", "result_code"}, {"member", m}, {"value", wrong_type_for(v)}});
      });
      break;
    case Kind::null_member:
      per_member("null", [&](const std::string& m, const Json&) {
        return with({{"kind", "result_code"}, {"member", m}, {"value", nullptr}});
      });
      break;
  }
  return cases;
}

// ---- the state the program leaves behind ----


// Every state file whole and readable: JSON files parse, device ids are UUIDs, the skey cache
// and team id files have their members; no temporary file of a whole-file write is left. Returns
// the problems found.
std::vector<std::string> state_problems(const fs::path& dir) {
  std::vector<std::string> problems;
  const fs::path db = dir / ".db" / "db.json";
  if (!fs::exists(db)) problems.push_back(".db/db.json is missing");
  for (const char* sub : {".db", ".cached", ".first_run"}) {
    if (!fs::exists(dir / sub)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir / sub)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      const std::string where = fs::relative(entry.path(), dir).string();
      const std::string text = read_file(entry.path());
      if (entry.path().extension() == ".json") {
        const Json doc = Json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
          problems.push_back(where + " is not a JSON object: " + text.substr(0, 200));
          continue;
        }
        if (name.rfind(".saved_skey.", 0) == 0) {
          for (const char* member : {"uin", "skey"}) {
            if (!doc.contains(member) || !doc[member].is_string()) problems.push_back(where + " lacks " + member);
          }
        }
        if (name.rfind(".teamid.", 0) == 0) {
          for (const char* member : {"fixed_teamid", "remote_teamid"}) {
            if (!doc.contains(member) || !doc[member].is_string()) problems.push_back(where + " lacks " + member);
          }
        }
      } else if (name.rfind(".sDeviceID.", 0) == 0) {
        if (!looks_like_uuid(text)) problems.push_back(where + " is not a UUID: " + text);
      } else if (name.find(".tmp.") != std::string::npos) {
        problems.push_back(where + " (a temporary file of a write) is left over");
      }
    }
  }
  return problems;
}

// ---- the runs ----

struct Outcome {
  int exit_status = -1000;
  double seconds = 0;
  bool fault_applied = false;
  bool top_level_message = false;
  std::string failure;  // the line after the top-level message: what failed
  Json hosts;           // the stand-in's host settings in this run
  std::vector<std::string> state_problems;
  std::string output_tail;
};

Outcome run_with_fault(const Json& fault) {
  const auto start = std::chrono::steady_clock::now();
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local", kFastConfig);
  sim.fault(fault);
  const RunResult result = run_kestrix(dir.path(), kRunLimit);
  Outcome outcome;
  outcome.exit_status = result.exit_status;
  outcome.hosts = sim.info().at("hosts");
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The armed fault used up at least once (a silent request reaches the journal's "fault" only
  // when the stand-in lets it go, which can be after the program ended).
  const Json armed = sim.get("/__sim/faults");
  outcome.fault_applied = armed.empty() || armed.front().value("count", kAttempts) < kAttempts;
  const auto message = result.output.find(kTopLevelMessage);
  outcome.top_level_message = message != std::string::npos;
  if (outcome.top_level_message) {
    const auto line = result.output.find('\n', message) + 1;
    outcome.failure = result.output.substr(line, result.output.find('\n', line) - line);
  }
  outcome.state_problems = state_problems(dir.path());
  outcome.output_tail = result.output.substr(result.output.size() > 3000 ? result.output.size() - 3000 : 0);
  return outcome;
}

// The endpoints of a clean full run, found once per test process.
const std::vector<Endpoint>& clean_run_endpoints() {
  static const std::vector<Endpoint> endpoints = [] {
    TempDir dir;
    Sim sim(dir.path());
    write_file(dir.path() / "config.toml.local", kFastConfig);
    const RunResult result = run_kestrix(dir.path(), kRunLimit);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(state_problems(dir.path()), std::vector<std::string>{});
    const Json journal = sim.journal();
    for (const Json& request : journal) EXPECT_EQ(request.value("rejected", ""), "") << request.dump();
    return endpoints_of(journal, sim.info().at("hosts"), reply_labels(result.log));
  }();
  return endpoints;
}

// Whether the failure names one of the endpoint's steps together with its host (with the port of
// the stand-in of that run), as "<label>（<host>）".
bool names_step_and_host(const std::string& failure, const Endpoint& e, const std::string& host) {
  return std::any_of(e.labels.begin(), e.labels.end(), [&](const std::string& label) {
    return failure.find(label + "（" + host + "）") != std::string::npos;
  });
}

// Under the sanitizers every run is several times slower: there a deterministic share of the
// endpoints (half of them, chosen by name) keeps each kind within CTest's limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kEndpointStride = 2;
#else
constexpr std::size_t kEndpointStride = 1;
#endif

// Each kind's endpoints are split into shards, each a test of its own, so that every test stays
// well within CTest's limit while the AMS flows count one endpoint each. An endpoint's shard
// follows from its name, not its place in the clean run: each shard is a process of its own with
// its own clean run, whose order of requests may differ (the counter store's threads).
constexpr std::size_t kShards = 3;

std::uint32_t name_hash(const std::string& name) {  // FNV-1a: the same in every process
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

struct Slice {
  Kind kind;
  std::size_t shard;
};

void PrintTo(const Slice& slice, std::ostream* os) { *os << kind_name(slice.kind) << "_" << slice.shard; }

class FaultMatrix : public ::testing::TestWithParam<Slice> {};

TEST_P(FaultMatrix, EveryEndpointEndsTheRunCleanly) {
  const std::vector<Endpoint>& endpoints = clean_run_endpoints();
  ASSERT_GE(endpoints.size(), 10u) << "the clean run called too few endpoints";
  const Kind kind = GetParam().kind;

  struct Run {
    std::string label;
    Json fault;
    const Endpoint* endpoint;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const std::uint32_t hash = name_hash(endpoints[i].name());
    if (hash % kShards != GetParam().shard || (hash / kShards) % kEndpointStride != 0) continue;
    for (const Case& c : cases_of(kind, endpoints[i])) {
      runs.push_back({endpoints[i].name() + ": " + c.label, c.fault, &endpoints[i]});
    }
  }
  ASSERT_FALSE(runs.empty());

  // Two runs at a time: each has its own directory and stand-in.
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::map<std::string, std::pair<Outcome, const Endpoint*>> outcomes;
  const auto worker = [&] {
    for (std::size_t i = next++; i < runs.size(); i = next++) {
      Outcome outcome{};
      try {
        outcome = run_with_fault(runs[i].fault);
      } catch (const std::exception& e) {
        ADD_FAILURE() << runs[i].label << ": " << e.what();
        continue;
      }
      std::lock_guard lock(mutex);
      outcomes.emplace(runs[i].label, std::pair{std::move(outcome), runs[i].endpoint});
    }
  };
  std::thread helper(worker);
  worker();
  helper.join();

  int failed_runs = 0;
  double slowest = 0;
  const bool report = std::getenv("KESTRIX_FAULT_MATRIX_REPORT") != nullptr;
  for (const auto& [label, result] : outcomes) {
    const auto& [o, endpoint] = result;
    SCOPED_TRACE(label);
    slowest = std::max(slowest, o.seconds);
    if (report) std::cout << label << " -> " << o.exit_status << " " << o.failure << "\n";
    EXPECT_TRUE(o.fault_applied) << "the fault never reached the endpoint";
    EXPECT_TRUE(o.exit_status == 0 || o.exit_status == 1)
        << "exit status " << o.exit_status << " (-1000: killed)\n" << o.output_tail;
    if (o.exit_status == 1) {
      ++failed_runs;
      EXPECT_TRUE(o.top_level_message) << "status 1 without the top-level message\n" << o.output_tail;
    }
    // Where the run failed because of the fault, the report names the step and its host.
    if (o.exit_status == 1 && o.fault_applied) {
      EXPECT_FALSE(endpoint->labels.empty()) << "a failure at an endpoint outside the request layer";
      std::string labels;
      for (const std::string& l : endpoint->labels) labels += " [" + l + "]";
      std::string host = o.hosts.value(endpoint->host, "");
      if (host.rfind("https://", 0) == 0) host = host.substr(8);
      EXPECT_TRUE(names_step_and_host(o.failure, *endpoint, host))
          << "the top-level message names no step of this endpoint with its host " << host
          << "\nfailure: " << o.failure << "\nthe endpoint's labels:" << labels;
    }
    EXPECT_EQ(o.state_problems, std::vector<std::string>{});
  }
  std::cout << "[ matrix   ] " << kind_name(kind) << " shard " << GetParam().shard << ": " << outcomes.size()
            << " runs over " << endpoints.size() << " endpoints, " << failed_runs
            << " ended in the top-level handler, the longest took " << slowest << "s\n";
}

// Under the sanitizers the faults of the connection (silence, a refused connection, HTTP 500)
// keep their first shard only: they take the same path through the HTTP client and the retries
// whichever endpoint meets them, so a third of the endpoints shows that path's memory faults as
// well as all of them, while the faults of the reply's shape go through each endpoint's own
// reading of its reply and keep every shard. The build without sanitizers runs them all.
bool transport_kind(Kind kind) { return kind == Kind::timeout || kind == Kind::refuse || kind == Kind::http500; }

std::vector<Slice> all_slices() {
  std::vector<Slice> slices;
  for (Kind kind : {Kind::timeout, Kind::refuse, Kind::html, Kind::http500, Kind::missing_member,
                    Kind::wrong_type, Kind::null_member}) {
    const std::size_t shards = kEndpointStride > 1 && transport_kind(kind) ? 1 : kShards;
    for (std::size_t shard = 0; shard < shards; ++shard) slices.push_back({kind, shard});
  }
  return slices;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultMatrix, ::testing::ValuesIn(all_slices()),
                         [](const ::testing::TestParamInfo<Slice>& info) {
                           return std::string(kind_name(info.param.kind)) + "_" + std::to_string(info.param.shard);
                         });

}  // namespace
}  // namespace e2e
