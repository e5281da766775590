// kestrix-sim: the stand-in for every remote service of the program. Prepares a working
// directory for the program, serves HTTPS for all hosts on one loopback port and the control
// interface on another, and runs until SIGTERM/SIGINT or POST /__sim/shutdown.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <httplib.h>

#include "context.h"
#include "control.h"
#include "hosts.h"
#include "server.h"
#include "services.h"
#include "sim_log.h"
#include "tls_ca.h"
#include "workdir.h"

namespace fs = std::filesystem;
using namespace kestrix::sim;

namespace {

struct Options {
  std::string dir;
  std::string resources = KESTRIX_SOURCE_DIR "/resources";
  std::string private_key = KESTRIX_SOURCE_DIR "/sim/test_private_key.pem";
  bool quick = false;
};

constexpr const char* kUsage =
    "usage: kestrix-sim --dir DIR [--resources RESDIR] [--private-key PEM] [--quick]\n"
    "  --dir DIR          working directory to prepare for the program (created when missing)\n"
    "  --resources RESDIR files shipped beside the program (default: the source tree's resources)\n"
    "  --private-key PEM  private half of RESDIR/public_key.der, to open sDjcSign\n"
    "  --quick            the prepared configuration makes no pauses between requests (tests)\n";

// Walks the arguments once, returning false for an unknown option, an option without its value, or
// a missing --dir. A repeated option keeps its last value.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves the shared index i onto the value, so the loop doesn't read it again as an option.
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--quick") {
      o.quick = true;
      continue;
    }
    // The chain picks the option by name and is true on failure; a name that matches nothing
    // reaches the final true and is refused.
    if (a == "--dir" ? !next(o.dir)
        : a == "--resources" ? !next(o.resources)
        : a == "--private-key" ? !next(o.private_key)
        : true)
      return false;
  }
  return !o.dir.empty();
}

// Counter store credentials of this run, in the store's forms: 24 letters and digits, a hyphen
// and an 8-letter region suffix for the id; 24 letters and digits for the key.
void make_counter_credentials(Settings& s) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string alnum = letters + "0123456789";
  s.counter_app_id = random_text(alnum, 24) + "-" + random_text(letters, 8);
  s.counter_app_key = random_text(alnum, 24);
}

std::vector<std::string> dns_names() {
  std::vector<std::string> names;
  for (const auto& h : host_table()) names.push_back(h.name);
  names.push_back("localhost");
  return names;
}

// Room for many kept-alive connections (a browser opens several per host) and slow answers.
void tune(httplib::Server& server) {
  // httplib runs a kept-alive connection on one worker until it closes, so 32 is how many
  // connections a server handles at once. The server owns the pool returned here.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
}

// Waits for SIGTERM/SIGINT (blocked in every thread) or a shutdown request.
void wait_for_end(SimContext& sim) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // 200 ms: the longest a shutdown request waits before the loop notices it, since sigtimedwait
  // returns -1 at the timeout and the flag is tested again.
  timespec tick{0, 200 * 1000 * 1000};
  while (!sim.shutdown.triggered()) {
    int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig == SIGTERM || sig == SIGINT) {
      SIM_INFO("signal {}: shutting down", strsignal(sig));
      return;
    }
  }
  SIM_INFO("shutdown requested");
}

// Prepares settings, keys and state, binds both ports, writes the program's files, then serves
// until told to stop. Setup failures are thrown and become exit status 1 in main().
int run(const Options& o) {
  SimContext sim;
  Settings& s = sim.settings;
  fs::create_directories(o.dir);
  s.dir = fs::absolute(o.dir).lexically_normal().string();
  s.ca_file = (fs::path(s.dir) / "sim-ca.pem").string();
  std::string shipped = (fs::path(o.resources) / "deployment.toml").string();
  s.djc_aes_key = shipped_string(shipped, "djc_aes_key");
  if (s.djc_aes_key.size() != 16) throw std::runtime_error("no 16-character djc_aes_key in " + shipped);
  sim.sign_key = load_private_key(o.private_key);
  make_counter_credentials(s);

  Credentials cred = make_credentials(dns_names());
  write_file(s.ca_file, to_pem(cred.ca_cert.get()));
  httplib::SSLServer https(cred.server_cert.get(), cred.server_key.get());
  httplib::Server control;
  if (!https.is_valid()) throw std::runtime_error("the HTTPS server could not be set up");
  tune(https);
  tune(control);
  // Port numbers are needed in the settings before the files are written, so binding happens here
  // and accepting connections starts later, in the two threads.
  s.https_port = https.bind_to_any_port("127.0.0.1");
  s.control_port = control.bind_to_any_port("127.0.0.1");
  if (s.https_port <= 0 || s.control_port <= 0) throw std::runtime_error("no free port on 127.0.0.1");

  // The state and the routes must be in place before the listener threads start, as requests may
  // arrive from then on; write_config() below reads the state too.
  sim.store.state = default_state();
  Router router;
  register_services(router);
  install_dispatch(https, sim, router);
  install_control(control, sim, [&sim] { sim.shutdown.trigger(); });

  write_deployment(s, shipped);
  copy_resources(o.resources, s.dir);
  write_config(s, sim.store.state, o.quick);
  std::thread https_thread([&https] { https.listen_after_bind(); });
  std::thread control_thread([&control] { control.listen_after_bind(); });
  // Comes after the other files are written and both listener threads are started.
  write_sim_json(s);
  SIM_INFO("serving https on 127.0.0.1:{}, control on http://127.0.0.1:{}, directory {}",
           s.https_port, s.control_port, s.dir);

  wait_for_end(sim);
  // After a signal the flag may still be unset; setting it makes both ways of ending look alike to
  // code that checks it.
  sim.shutdown.trigger();
  // stop() makes listen_after_bind() return in its thread; without it the joins below would wait
  // forever.
  https.stop();
  control.stop();
  https_thread.join();
  control_thread.join();
  SIM_INFO("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Writing to a connection the client has closed would otherwise end the process with SIGPIPE;
  // ignored, the write just fails.
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Must come before run() creates threads, because they inherit this mask. If a thread left these
  // signals unblocked, one could be delivered there and kill the process instead of reaching
  // sigtimedwait().
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    return run(options);
  } catch (const std::exception& e) {
    SIM_ERROR("{}", e.what());
    return 1;
  }
}
