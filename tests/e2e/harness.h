// End-to-end test harness: a fresh working directory, the stand-in services started in it, and
// the real kestrix binary run there without a terminal.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A temporary directory removed at the end of the test (kept when KESTRIX_KEEP_E2E_DIRS is set).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The outcome of one run of the program.
struct RunResult {
  int exit_status = -1000;  // the process's exit status (255 for -1), or -1000 when killed
  std::string output;       // standard output and standard error together
  std::string log;          // the content of the run's log file ("" when none was written)
};

// Runs `exe` in `dir` with standard input from /dev/null, waits at most `timeout`.
RunResult run_program(const fs::path& exe, const fs::path& dir,
                      std::chrono::seconds timeout = std::chrono::seconds(180),
                      const std::vector<std::string>& extra_env = {});

// Runs build/kestrix in `dir`.
RunResult run_kestrix(const fs::path& dir,
                      std::chrono::seconds timeout = std::chrono::seconds(180),
                      const std::vector<std::string>& extra_env = {});

// Copies the files shipped beside the program (resources/) into `dir`.
void copy_resources(const fs::path& dir);

// Writes a text file (parents created).
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

// Number of non-overlapping occurrences of `needle` in `haystack`.
std::size_t count_of(const std::string& haystack, const std::string& needle);

// The stand-in services, started with --dir in a working directory and stopped at the end.
class Sim {
 public:
  explicit Sim(const fs::path& dir, const std::vector<std::string>& extra_args = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  const Json& info() const { return info_; }  // sim.json
  int port() const { return info_.at("port").get<int>(); }

  // Control interface calls; each fails the test on a non-2xx answer.
  Json get(const std::string& path);
  Json post(const std::string& path, const Json& body);
  void del(const std::string& path);

  Json journal() { return get("/__sim/journal"); }
  void load_scenario(const Json& scenario) { post("/__sim/scenario", scenario); }
  void patch_account(const std::string& qq, const Json& patch) {
    post("/__sim/account/" + qq, patch);
  }
  void fault(const Json& fault) { post("/__sim/fault", fault); }

 private:
  fs::path dir_;
  int pid_ = -1;
  Json info_;
  std::string control_host_;
  int control_port_ = 0;
};

// Requests of the journal whose target contains `needle` (and were sent to `host`, when given).
std::vector<Json> journal_requests(const Json& journal, const std::string& needle,
                                   const std::string& host = "");

}  // namespace e2e
