#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

extern char** environ;

namespace e2e {

namespace {

// Where the desktop stand-ins note what they were asked: in the program's working directory,
// which the program passes on to the programs it starts.
constexpr const char* kDesktopCalls = ".e2e-desktop.txt";
// kCopyScript spells this prefix out again and numbers its files from 0 without gaps;
// collect_desktop_calls counts up until a number is missing, so both must keep to the same names
// and numbering.
constexpr const char* kCopiedPrefix = ".e2e-copied.";

// The stand-in for xdg-open.
constexpr const char* kOpenScript = R"(#!/bin/sh
printf '%s\n' "xdg-open $*" >> .e2e-desktop.txt
)";

// The stand-in for the clipboard helper NAME: keeps the text it is given, then notes the call.
constexpr const char* kCopyScript = R"(#!/bin/sh
n=0
while [ -e ".e2e-copied.$n.txt" ]; do n=$((n + 1)); done
cat > ".e2e-copied.$n.txt"
call="NAME"
[ $# -gt 0 ] && call="$call $*"
printf '%s\n' "$call" >> .e2e-desktop.txt
)";

// The directory of the desktop stand-ins, made once for the whole test binary.
const fs::path& desktop_stand_ins() {
  // Function-local statics are initialised once even when two threads start runs together, and in
  // order of declaration: the directory has to exist before the scripts are written into it. It
  // lasts until the test process ends, so every run can share it.
  static const kestrix::test::ScratchDir dir("kestrix-e2e-desktop");
  static const bool written = [] {
    write_file(dir / "xdg-open", kOpenScript);
    for (const std::string name : {"xclip", "wl-copy"}) {
      std::string script = kCopyScript;
      script.replace(script.find("NAME"), 4, name);
      write_file(dir / name, script);
    }
    for (const char* name : {"xdg-open", "xclip", "wl-copy"}) {
      // write_file creates plain files without the execute bit, and a search of PATH would pass
      // over them.
      fs::permissions(dir / name, fs::perms::owner_all);
    }
    return true;
  }();
  (void)written;
  return dir.path();
}

// Waits a little for the programs that the run started and left behind (the desktop
// stand-ins, an editor) to end; they stay in its process group.
void wait_for_process_group(pid_t group) {
  // Signal 0 sends nothing and only tests whether the group still has a member. The limit is 250
  // rounds of 20 ms, about 5 seconds, after which the caller goes on even if something is still
  // running.
  for (int i = 0; i < 250 && kill(-group, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Moves the notes of the desktop stand-ins from `dir` into `result`.
void collect_desktop_calls(const fs::path& dir, RunResult& result) {
  std::istringstream calls(read_file(dir / kDesktopCalls));
  for (std::string line; std::getline(calls, line);) result.desktop_calls.push_back(line);
  fs::remove(dir / kDesktopCalls);
  // The files are removed as they are read, so that a second run in the same directory reports
  // only its own copies and starts again at number 0.
  for (int n = 0; fs::exists(dir / (kCopiedPrefix + std::to_string(n) + ".txt")); ++n) {
    const fs::path copied = dir / (kCopiedPrefix + std::to_string(n) + ".txt");
    result.copied.push_back(read_file(copied));
    fs::remove(copied);
  }
}

// This process's environment with the extra variables, which come first and replace inherited
// ones of the same name. The session's display is never passed on, and the desktop stand-ins
// come first on PATH.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_strings(extra_env.begin(), extra_env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // The name keeps its "=", so that an extra "PATHS=x" does not count as a replacement for PATH.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = name == "DISPLAY=" || name == "WAYLAND_DISPLAY=";
    for (const auto& extra : extra_env) overridden = overridden || extra.rfind(name, 0) == 0;
    if (overridden) continue;
    if (name == "PATH=") {
      env_strings.push_back("PATH=" + desktop_stand_ins().string() + ":" + entry.substr(name.size()));
    } else {
      env_strings.push_back(entry);
    }
  }
  return env_strings;
}

// In a child before exec: it is told to end (SIGTERM, which the program and the stand-in handle by
// cleaning up) when the test process dies, so that a test that crashes or is killed before its
// destructors run leaves no stand-in or program behind.
void end_with_test_process(pid_t test_process) {
  // The request survives execve. Linux ties it to the thread that called fork, not to the whole
  // process, so a thread that starts a child must outlive it or the child gets SIGTERM early.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != test_process) _exit(127);  // it died before the request took hold
}

// Starts `exe` with `args` in `dir`; standard input /dev/null, output to `output_file`.
int spawn(const fs::path& exe, const std::vector<std::string>& args, const fs::path& dir,
          const fs::path& output_file, const std::vector<std::string>& extra_env) {
  // Everything that allocates happens before fork. When the test process has several threads,
  // another one may hold the heap's lock at that moment, and the child would wait for it forever;
  // after fork it makes only plain system calls.
  std::vector<std::string> env_strings = merged_environment(extra_env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{exe.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Taken before fork, since the child needs its parent's pid as it was then to notice that the
  // parent has already died.
  const pid_t test_process = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    end_with_test_process(test_process);
    // The child's pid becomes its group id, which is what lets callers pass -pid to kill and reach
    // the programs it started as well.
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process; the caller sees status 127, as from a shell that can't
    // run a command.
    _exit(127);
  }
  return pid;
}

// The newest log file's text after `mark`: all of it for a file the mark does not know.
std::string log_since(const fs::path& dir, const LogMark& mark) {
  const fs::path logs = dir / "logs";
  if (!fs::exists(logs)) return "";
  fs::path newest;
  fs::file_time_type newest_time{};
  for (const auto& entry : fs::directory_iterator(logs)) {
    if (entry.path().extension() != ".log") continue;
    if (newest.empty() || entry.last_write_time() > newest_time) {
      newest = entry.path();
      newest_time = entry.last_write_time();
    }
  }
  if (newest.empty()) return "";
  const std::string text = read_file(newest);
  const auto before = mark.find(newest);
  if (before == mark.end()) return text;
  return before->second <= text.size() ? text.substr(static_cast<std::size_t>(before->second)) : text;
}

}  // namespace

LogMark log_mark(const fs::path& dir) {
  LogMark mark;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir / "logs", error)) {
    if (entry.path().extension() == ".log") mark[entry.path()] = entry.file_size(error);
  }
  return mark;
}

RunResult run_program(const fs::path& exe, const fs::path& dir, std::chrono::seconds timeout,
                      const std::vector<std::string>& extra_env, const std::vector<std::string>& args) {
  const fs::path output_file = dir / ".e2e-output.txt";
  const LogMark mark = log_mark(dir);
  const int pid = spawn(exe, args, dir, output_file, extra_env);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end within " << timeout.count() << "s";
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.output = read_file(output_file);
  fs::remove(output_file);
  result.log = log_since(dir, mark);
  wait_for_process_group(pid);
  collect_desktop_calls(dir, result);
  return result;
}

BackgroundRun::BackgroundRun(const fs::path& dir, const std::string& output_name,
                             const std::vector<std::string>& extra_env)
    : dir_(dir), output_file_(dir / output_name), log_mark_(log_mark(dir)) {
  pid_ = spawn(KESTRIX_EXE, {}, dir, output_file_, extra_env);
}

BackgroundRun::~BackgroundRun() {
  if (!ended_) kill_now();
}

// Reaps the child as soon as it has ended and keeps its status in status_. ended_ then stops any
// further waitpid on that pid.
bool BackgroundRun::running() {
  if (ended_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

// Also works after the program has ended, to stop what it left in its group. The -1 makes finish
// treat the run as killed, even if an exit status had been collected before.
void BackgroundRun::kill_now() {
  kill(-pid_, SIGKILL);
  if (!ended_) waitpid(pid_, &status_, 0);
  ended_ = true;
  status_ = -1;
  wait_for_process_group(pid_);
}

RunResult BackgroundRun::finish(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end within " << timeout.count() << "s";
      kill_now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RunResult result;
  if (status_ != -1 && WIFEXITED(status_)) result.exit_status = WEXITSTATUS(status_);
  result.output = read_file(output_file_);
  result.log = log_since(dir_, log_mark_);
  wait_for_process_group(pid_);
  return result;
}

TerminalRun::TerminalRun(const fs::path& dir, const std::vector<std::string>& extra_env,
                         const std::vector<std::string>& args)
    : dir_(dir), log_mark_(log_mark(dir)) {
  std::vector<std::string> env_strings = merged_environment(extra_env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = KESTRIX_EXE;
  std::vector<std::string> arg_strings = args;
  std::vector<char*> argv{exe.data()};
  for (auto& arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = 50;
  size.ws_col = 200;
  const pid_t test_process = getpid();
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    end_with_test_process(test_process);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
}

TerminalRun::~TerminalRun() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

// Waits at most `wait` for output, reads one chunk of up to 4096 bytes, then checks for the
// program's end. False means it has ended, though more output may still be buffered; drain fetches
// that. Waiting loops must keep calling this, since a program blocks once the terminal's buffer is
// full.
bool TerminalRun::pump(std::chrono::milliseconds wait) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(wait.count())) > 0 && (fd.revents & POLLIN) != 0) {
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
  }
  if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

void TerminalRun::drain() {
  for (;;) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) return;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(got));
  }
}

// Counts occurrences in all output since the start, not just new output: after a prompt has
// appeared twice, waiting for the next one takes a count of 3.
bool TerminalRun::wait_for(const std::string& text, std::size_t count, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count_of(output_, text) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!pump(std::chrono::milliseconds(50))) {
      drain();
      return count_of(output_, text) >= count;
    }
  }
  return true;
}

// ICANON is set while the terminal hands over whole lines; a program that reads single keys clears
// it. Keys typed before that could be held back until a newline.
bool TerminalRun::wait_for_key_mode(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((settings().c_lflag & ICANON) != 0) {
    if (std::chrono::steady_clock::now() > deadline || !pump(std::chrono::milliseconds(20))) {
      return false;
    }
  }
  return true;
}

void TerminalRun::type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    ADD_FAILURE() << "could not type on the terminal";
  }
}

termios TerminalRun::settings() const {
  termios now{};
  if (tcgetattr(slave_, &now) != 0) ADD_FAILURE() << "cannot read the terminal's settings";
  return now;
}

RunResult TerminalRun::finish(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pump(std::chrono::milliseconds(50))) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
      ADD_FAILURE() << "the program did not end within " << timeout.count() << "s";
      break;
    }
  }
  drain();
  RunResult result;
  if (WIFEXITED(status_)) result.exit_status = WEXITSTATUS(status_);
  result.output = output_;
  result.log = log_since(dir_, log_mark_);
  return result;
}

RunResult run_kestrix(const fs::path& dir, std::chrono::seconds timeout,
                      const std::vector<std::string>& extra_env, const std::vector<std::string>& args) {
  return run_program(KESTRIX_EXE, dir, timeout, extra_env, args);
}

void copy_resources(const fs::path& dir) {
  const fs::path resources = fs::path(KESTRIX_SOURCE_DIR) / "resources";
  fs::copy(resources, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Accepts both line endings and adds no empty line for a final newline: "a\r\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::size_t expect_in_order(const std::string& output, const std::vector<std::string>& texts,
                            std::size_t from) {
  for (const std::string& text : texts) {
    const std::size_t pos = output.find(text, from);
    EXPECT_NE(pos, std::string::npos) << "missing after position " << from << ": " << text;
    if (pos != std::string::npos) from = pos;
  }
  return from;
}

// ASSERT_EQ returns from this function only; the calling test runs on unless it checks for a fatal
// failure itself.
void run_or_fail(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The whole text must match, in lower case: a trailing newline or a capital letter makes it false.
bool looks_like_uuid(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(text, uuid);
}

// Follows symbolic links and keeps only the nine permission bits, so a regular file's 0100644
// becomes 0644. A result of 0 can also mean that stat failed.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  // An empty needle is found at every position without moving forward, so the loop below would not
  // end. Matches don't overlap: "aa" occurs twice in "aaaa".
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

Sim::Sim(const fs::path& dir, const std::vector<std::string>& extra_args) : dir_(dir) {
  // --quick: the prepared configuration makes no pauses, which only slow the tests down.
  std::vector<std::string> args{"--dir", dir.string(), "--quick"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const fs::path sim_json = dir / "sim.json";
  fs::remove(sim_json);
  pid_ = spawn(KESTRIX_SIM_EXE, args, dir, dir / ".sim-output.txt", {});
  // A stand-in that does not come up as it should is stopped, never left running.
  try {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(sim_json)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has just been reaped, so the stop() in the handler below must find nothing to
        // signal.
        pid_ = -1;
        throw std::runtime_error("kestrix-sim ended at start: " + read_file(dir / ".sim-output.txt"));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("kestrix-sim did not write sim.json in time");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    info_ = Json::parse(read_file(sim_json));
    const std::string control = info_.at("control_url").get<std::string>();  // http://host:port
    const auto colon = control.rfind(':');
    control_host_ = control.substr(7, colon - 7);
    control_port_ = std::stoi(control.substr(colon + 1));
  } catch (...) {
    // A constructor that throws doesn't get its destructor run, so the process has to be stopped
    // here.
    stop();
    throw;
  }
}

Sim::~Sim() { stop(); }

void Sim::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Each call makes its own client, so no connection is kept between calls. No reply or a status
// outside 200 to 299 throws, and an empty body gives a null Json.
Json Sim::get(const std::string& path) {
  httplib::Client client(control_host_, control_port_);
  auto res = client.Get(path.c_str());
  if (!res || res->status / 100 != 2) {
    throw std::runtime_error("stand-in control GET " + path + " failed");
  }
  return res->body.empty() ? Json() : Json::parse(res->body);
}

Json Sim::post(const std::string& path, const Json& body) {
  httplib::Client client(control_host_, control_port_);
  auto res = client.Post(path.c_str(), body.dump(), "application/json");
  if (!res || res->status / 100 != 2) {
    throw std::runtime_error("stand-in control POST " + path + " failed" +
                             (res ? ": " + res->body : std::string()));
  }
  return res->body.empty() ? Json() : Json::parse(res->body);
}

void Sim::del(const std::string& path) {
  httplib::Client client(control_host_, control_port_);
  auto res = client.Delete(path.c_str());
  if (!res || res->status / 100 != 2) {
    throw std::runtime_error("stand-in control DELETE " + path + " failed");
  }
}

// Returns copies in journal order. Both filters are substring tests: an empty host accepts every
// host, and an empty needle every target.
std::vector<Json> journal_requests(const Json& journal, const std::string& needle,
                                   const std::string& host) {
  std::vector<Json> found;
  for (const auto& request : journal) {
    if (!host.empty() && request.value("host", "").find(host) == std::string::npos) continue;
    if (request.value("target", "").find(needle) != std::string::npos) found.push_back(request);
  }
  return found;
}

}  // namespace e2e
