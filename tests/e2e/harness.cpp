#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

extern char** environ;

namespace e2e {

namespace {

std::string random_suffix() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  return std::to_string(gen());
}

// Starts `exe` with `args` in `dir`; standard input /dev/null, output to `output_file`.
int spawn(const fs::path& exe, const std::vector<std::string>& args, const fs::path& dir,
          const fs::path& output_file, const std::vector<std::string>& extra_env) {
  // The extra variables come first and replace inherited ones of the same name.
  std::vector<std::string> env_strings(extra_env.begin(), extra_env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const auto& extra : extra_env) overridden = overridden || extra.rfind(name, 0) == 0;
    if (!overridden) env_strings.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{exe.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::string newest_log(const fs::path& dir) {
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
  return newest.empty() ? "" : read_file(newest);
}

}  // namespace

TempDir::TempDir() {
  path_ = fs::temp_directory_path() / ("kestrix-e2e-" + random_suffix());
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  if (std::getenv("KESTRIX_KEEP_E2E_DIRS") != nullptr) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

RunResult run_program(const fs::path& exe, const fs::path& dir, std::chrono::seconds timeout,
                      const std::vector<std::string>& extra_env) {
  const fs::path output_file = dir / ".e2e-output.txt";
  const int pid = spawn(exe, {}, dir, output_file, extra_env);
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
  result.log = newest_log(dir);
  return result;
}

RunResult run_kestrix(const fs::path& dir, std::chrono::seconds timeout,
                      const std::vector<std::string>& extra_env) {
  return run_program(KESTRIX_EXE, dir, timeout, extra_env);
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

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

Sim::Sim(const fs::path& dir, const std::vector<std::string>& extra_args) : dir_(dir) {
  std::vector<std::string> args{"--dir", dir.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const fs::path sim_json = dir / "sim.json";
  fs::remove(sim_json);
  pid_ = spawn(KESTRIX_SIM_EXE, args, dir, dir / ".sim-output.txt", {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(sim_json)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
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
}

Sim::~Sim() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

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
