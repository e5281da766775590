// End-to-end test harness: a fresh working directory, the stand-in services started in it, and
// the real kestrix binary run there without a terminal. Runs are hermetic: the program gets no
// DISPLAY or WAYLAND_DISPLAY of the test's own session, and stand-ins for xdg-open, xclip and
// wl-copy come first on its PATH, so nothing opens on the desktop and the tests can see what the
// program would have opened or copied.
#pragma once

#include <termios.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/form_pairs.h"
#include "support/scratch_dir.h"

namespace e2e {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A temporary directory removed at the end of the test (kept when KESTRIX_KEEP_TEST_DIRS is set).
class TempDir : public kestrix::test::ScratchDir {
 public:
  TempDir() : ScratchDir("kestrix-e2e") {}
};

// The outcome of one run of the program.
struct RunResult {
  int exit_status = -1000;  // the process's exit status (255 for -1), or -1000 when killed
  std::string output;       // standard output and standard error together
  std::string log;          // what the run wrote to its log file ("" when nothing)
  // What the program asked of the desktop, one call each: "xdg-open <address or file>",
  // "wl-copy", "xclip -selection clipboard". The clipboard is used only with a display, so a
  // test that wants it passes WAYLAND_DISPLAY or DISPLAY in `extra_env`.
  std::vector<std::string> desktop_calls;
  std::vector<std::string> copied;  // the texts put on the clipboard, in order
};

// Runs `exe` with `args` in `dir` with standard input from /dev/null, waits at most `timeout`.
RunResult run_program(const fs::path& exe, const fs::path& dir,
                      std::chrono::seconds timeout = std::chrono::seconds(180),
                      const std::vector<std::string>& extra_env = {},
                      const std::vector<std::string>& args = {});

// Runs build/kestrix with `args` in `dir`.
RunResult run_kestrix(const fs::path& dir,
                      std::chrono::seconds timeout = std::chrono::seconds(180),
                      const std::vector<std::string>& extra_env = {},
                      const std::vector<std::string>& args = {});

// build/kestrix started in `dir` without waiting for it (standard input /dev/null, its own
// process group), for runs that are killed at some point or that overlap another run.
// The log files in `dir`/logs and their sizes before a run starts. A run that starts in the same
// second as the one before it appends to that run's log file (the name has the second in it); its
// own log is what was added after the mark.
using LogMark = std::map<fs::path, std::uintmax_t>;
LogMark log_mark(const fs::path& dir);

class BackgroundRun {
 public:
  explicit BackgroundRun(const fs::path& dir, const std::string& output_name = ".e2e-output.txt",
                         const std::vector<std::string>& extra_env = {});
  ~BackgroundRun();  // kills the program and what it started if it still runs
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // True while the program runs.
  bool running();
  // SIGKILL to the program and everything in its process group, then waits for it.
  void kill_now();
  // Waits for the end (the program is killed after `timeout`). `log` is the newest log file.
  RunResult finish(std::chrono::seconds timeout = std::chrono::seconds(180));

 private:
  fs::path dir_;
  fs::path output_file_;
  LogMark log_mark_;
  int pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// build/kestrix run in `dir` on a pseudo-terminal of its own, which is its controlling terminal
// as a console would be: for the paths that wait for a key, and for Ctrl-C typed at the terminal.
// Output is read only while a member waits, so read it often enough (wait_for, finish).
class TerminalRun {
 public:
  explicit TerminalRun(const fs::path& dir, const std::vector<std::string>& extra_env = {},
                       const std::vector<std::string>& args = {});
  ~TerminalRun();  // kills the program if it still runs
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads the terminal until `text` has been shown `count` times in all; false when the program
  // ended or `timeout` passed first.
  bool wait_for(const std::string& text, std::size_t count = 1,
                std::chrono::seconds timeout = std::chrono::seconds(120));
  // Reads the terminal until it is in single-key mode (no line editing): a pause is waiting.
  bool wait_for_key_mode(std::chrono::seconds timeout = std::chrono::seconds(30));
  // Types on the terminal ("\x03" is Ctrl-C, "\r" Enter).
  void type(const std::string& keys);
  // The terminal's settings now.
  termios settings() const;
  int pid() const { return pid_; }
  const std::string& output() const { return output_; }
  // Waits for the end, reading the terminal meanwhile; the program is killed after `timeout`.
  RunResult finish(std::chrono::seconds timeout = std::chrono::seconds(180));

 private:
  // Reads what is there within `wait`; false once the program has ended.
  bool pump(std::chrono::milliseconds wait);
  // Reads whatever the terminal still holds, without waiting.
  void drain();

  fs::path dir_;
  LogMark log_mark_;
  int pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open, so the settings stay readable after the program ends
  int status_ = 0;
  bool ended_ = false;
  std::string output_;
};

// Copies the files shipped beside the program (resources/) into `dir`.
void copy_resources(const fs::path& dir);

// Writes a text file (parents created).
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

// Number of non-overlapping occurrences of `needle` in `haystack`.
std::size_t count_of(const std::string& haystack, const std::string& needle);

// Whether `text` contains `part`.
inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of a program's output, without their line ends (LF or CRLF).
std::vector<std::string> lines_of(const std::string& text);

// Expects `texts` in `output` in this order, each found after the one before it, the first at or
// after `from`, and gives the position of the last. A missing text fails the test, and the search
// for the next goes on from where the missing one was looked for.
std::size_t expect_in_order(const std::string& output, const std::vector<std::string>& texts,
                            std::size_t from = 0);

// What a request carried: the value of a pair of its body or of its query.
using kestrix::test::form_value;
using kestrix::test::query_value;

// Runs a shell command; a non-zero status fails the test.
void run_or_fail(const std::string& command);

// Whether `text` is a UUID in its usual lower-case form.
bool looks_like_uuid(const std::string& text);

// The permission bits of a file or folder (0 when it does not exist).
unsigned mode_of(const fs::path& path);

// What the program says when config.toml can't be read.
inline const std::string kReadError = "读取config.toml文件出错，是否直接在压缩包中打开了或者toml语法有问题？";

// The QQ account most single-account tests use, and its uin.
inline constexpr const char* kQQ = "100000001";
inline constexpr const char* kUin = "o0100000001";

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
  // Ends the stand-in: SIGTERM, then after two seconds SIGKILL to its process group.
  void stop();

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
