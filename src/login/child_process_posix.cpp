// Child processes on POSIX. The program is started by a guard process that this one forks: the
// guard puts it in a process group of its own (so that ending the group also ends the programs it
// started: ChromeDriver leaves the browser running when it is killed), adopts its orphaned
// descendants, and watches a socket from this program. Whatever ends this program, SIGKILL
// included, closes this program's end, and the guard then ends everything the program started
// and removes its temporary directory.
//
// The guard is a fork of a program with threads and never calls exec: from the fork on it uses
// only async-signal-safe calls (plain system calls), and allocates nothing.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "login/child_process.h"

extern char** environ;

namespace kestrix {

namespace {

// The guard's two channels, at fixed descriptors in the guard.
constexpr int kControlFd = 3;  // from this program: a grace in milliseconds, or nothing at all
constexpr int kStatusFd = 4;   // to this program: the program's pid, or -errno when it can't start
// How long the guard waits for the program to end after SIGTERM when this program is gone.
constexpr std::int32_t kDefaultGraceMs = 2000;
// How long the guard goes on forcing and reaping what is left before it gives up on it.
constexpr long kSweepMs = 5000;
// How long this program waits for a guard beyond the grace it gave.
constexpr auto kGuardExtraWait = std::chrono::milliseconds(kSweepMs + 5000);

// ---- async-signal-safe helpers for the guard and the child before exec ----

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  ::nanosleep(&ts, nullptr);
}

// No blocked signals and every signal at its default action, whatever this process set up.
void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &default_action, nullptr);
}

bool write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads exactly `size` bytes; false on an early end.
bool read_all(int fd, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Closes every descriptor from `first` up.
void close_from(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  rlimit limit{};
  long last = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    last = static_cast<long>(limit.rlim_cur < 65536 ? limit.rlim_cur : 65536);
  }
  for (long fd = first; fd < last; ++fd) ::close(static_cast<int>(fd));
}

// Whether the child `pid` has exited, without reaping it.
bool has_exited(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return true;  // ECHILD: not (or no longer) our child
  return info.si_pid != 0;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reaps the guard's children that have ended, except `keep` (the program, whose unreaped id
// keeps its group's id reserved).
void reap_others(pid_t keep) {
  for (int i = 0; i < 1000; ++i) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    if (info.si_pid == 0 || info.si_pid == keep) return;
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

// Writes the decimal digits of `value` (not negative) to `out`; returns the end.
char* put_number(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Sends `signo` to every living child of the guard: the program and the descendants that the
// guard adopted. None of them is reaped meanwhile (only the guard reaps), so no id is stale.
void signal_children(int signo) {
  char path[64] = "/proc/self/task/";
  char* end = put_number(path + std::strlen(path), static_cast<long>(::getpid()));
  std::memcpy(end, "/children", sizeof "/children");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char list[8192];
  size_t size = 0;
  for (;;) {
    const ssize_t got = ::read(fd, list + size, sizeof list - 1 - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    if (size == sizeof list - 1) break;
  }
  ::close(fd);
  long pid = 0;
  for (size_t i = 0; i <= size; ++i) {
    const char c = i < size ? list[i] : ' ';
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
    } else {
      if (pid > 0) ::kill(static_cast<pid_t>(pid), signo);
      pid = 0;
    }
  }
}

// Removes `name` in the directory `parent` (AT_FDCWD for a path), with all it holds; symbolic
// links are removed, never followed. True when it is gone.
bool remove_tree(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (depth > 64) return false;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char entries[4096];
  // Each pass reads the directory from its start again, as removals change it.
  for (;;) {
    ::lseek(fd, 0, SEEK_SET);
    const ssize_t got = ::getdents64(fd, entries, sizeof entries);
    if (got <= 0) break;
    bool any = false;
    bool removed = false;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      any = true;
      if (remove_tree(fd, entry->d_name, depth + 1)) removed = true;
    }
    if (!any || !removed) break;
  }
  ::close(fd);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

volatile sig_atomic_t guard_told_to_end = 0;

extern "C" void on_guard_termination(int) { guard_told_to_end = 1; }

// Everything the guard needs, prepared before the fork.
struct GuardPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* temp_dir;  // removed at the end; null when the program has none
  int null_fd;
  bool keep_output;
  int control_fd;  // the guard's end of the socket pair with this program
  int status_fd;   // writing end of the pipe to this program
};

// Ends the program's group and the adopted descendants: SIGTERM, up to `grace_ms` for the
// program to exit, then SIGKILL until every child of the guard is gone (for a bounded time).
void end_everything(pid_t program, long grace_ms) {
  ::kill(-program, SIGTERM);
  signal_children(SIGTERM);
  const long grace_end = now_ms() + grace_ms;
  while (!has_exited(program) && now_ms() < grace_end) {
    reap_others(program);
    sleep_ms(20);
  }
  bool program_reaped = false;
  const long sweep_end = now_ms() + kSweepMs;
  for (;;) {
    // While the program is unreaped its id, which names the group, cannot be anyone else's.
    if (!program_reaped) ::kill(-program, SIGKILL);
    signal_children(SIGKILL);
    for (;;) {
      const pid_t done = ::waitpid(-1, nullptr, WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return;  // ECHILD: nothing is left
      if (done == 0) break;
      if (done == program) program_reaped = true;
    }
    if (now_ms() >= sweep_end) return;
    sleep_ms(20);
  }
}

[[noreturn]] void finish_guard(const GuardPlan& plan) {
  if (plan.temp_dir != nullptr) remove_tree(AT_FDCWD, plan.temp_dir, 0);
  ::_exit(0);
}

[[noreturn]] void run_guard(const GuardPlan& plan) {
  // A group of its own: Ctrl-C at the terminal, or a kill of this program's group, must not end
  // the guard before it has done its work.
  ::setpgid(0, 0);
  reset_signals();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signo : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) ::sigaction(signo, &ignore, nullptr);
  struct sigaction end {};
  end.sa_handler = on_guard_termination;
  ::sigaction(SIGTERM, &end, nullptr);
#ifdef __linux__
  // Descendants whose parent ends (the browser's crash handlers fork twice to detach) become the
  // guard's children instead of init's, so that the guard can still reach them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif

  ::dup2(plan.null_fd, STDIN_FILENO);
  if (!plan.keep_output) {
    ::dup2(plan.null_fd, STDOUT_FILENO);
    ::dup2(plan.null_fd, STDERR_FILENO);
  }
  // Only the two channels stay open besides the standard descriptors: the guard must hold nothing
  // of this program's (another guard's socket, connections, the log), or those would outlive it.
  const int control = ::fcntl(plan.control_fd, F_DUPFD, 5);
  const int status = ::fcntl(plan.status_fd, F_DUPFD, 5);
  if (control < 0 || status < 0) ::_exit(127);
  ::dup2(control, kControlFd);
  ::dup2(status, kStatusFd);
  close_from(5);
  ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kStatusFd, F_SETFD, FD_CLOEXEC);

  // The program writes its errno here when exec fails; a successful exec closes it.
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    const std::int32_t error = -errno;
    write_all(kStatusFd, &error, sizeof error);
    finish_guard(plan);
  }
  const pid_t guard = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    reset_signals();
#ifdef __linux__
    // Should the guard itself be killed, the program goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(127);
#else
    (void)guard;
#endif
    ::execve(plan.program, plan.argv, plan.envp);
    const int error = errno;
    write_all(error_pipe[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(error_pipe[1]);
  if (program < 0) {
    const std::int32_t error = -fork_error;
    write_all(kStatusFd, &error, sizeof error);
    finish_guard(plan);
  }
  // Also here, so that the group exists before this program learns the id, whichever runs first.
  ::setpgid(program, program);
  int exec_error = 0;
  const bool exec_failed = read_all(error_pipe[0], &exec_error, sizeof exec_error);
  ::close(error_pipe[0]);
  if (exec_failed) {
    const std::int32_t error = -exec_error;
    write_all(kStatusFd, &error, sizeof error);
    reap(program);
    finish_guard(plan);
  }
  const std::int32_t started = program;
  write_all(kStatusFd, &started, sizeof started);
  ::close(kStatusFd);

  // Until the program exits, this program asks for the end, or this program is gone.
  long grace_ms = kDefaultGraceMs;
  while (guard_told_to_end == 0 && !has_exited(program)) {
    reap_others(program);
    pollfd watch{kControlFd, POLLIN, 0};
    if (::poll(&watch, 1, 100) > 0) {
      std::int32_t asked = 0;
      if (read_all(kControlFd, &asked, sizeof asked) && asked >= 0) grace_ms = asked;
      break;
    }
  }
  end_everything(program, grace_ms);
  finish_guard(plan);
}

// A new directory under this program's TMPDIR for the child, or "" when none can be made.
std::string make_child_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = base != nullptr && *base != '\0' ? base : "/tmp";
  std::error_code error;
  dir = std::filesystem::absolute(dir, error).string();
  if (error) return "";
  dir += "/kestrix-browser-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return "";
  return dir;
}

}  // namespace

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                 bool keep_output, bool own_temp_dir) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child's environment: this program's, with TMPDIR replaced when it gets its own.
  const std::string temp_dir = own_temp_dir ? make_child_temp_dir() : std::string();
  const std::string temp_entry = "TMPDIR=" + temp_dir;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!temp_dir.empty() && std::strncmp(*entry, "TMPDIR=", 7) == 0) continue;
    envp.push_back(*entry);
  }
  if (!temp_dir.empty()) envp.push_back(const_cast<char*>(temp_entry.c_str()));
  envp.push_back(nullptr);

  auto fail = [&](int error) -> ChildProcessError {
    if (!temp_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(temp_dir, ignored);
    }
    return ChildProcessError("cannot start " + program + ": " + std::strerror(error));
  };

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) throw fail(errno);
  // A socket pair rather than a pipe, so that telling a guard that has already ended raises no
  // SIGPIPE here.
  int control[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    const int error = errno;
    ::close(null_fd);
    throw fail(error);
  }
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(null_fd);
    ::close(control[0]);
    ::close(control[1]);
    throw fail(error);
  }
  const GuardPlan plan{program.c_str(), argv.data(),  envp.data(), temp_dir.empty() ? nullptr : temp_dir.c_str(),
                       null_fd,         keep_output, control[0],  status[1]};
  const pid_t guard = ::fork();
  if (guard == 0) run_guard(plan);
  const int fork_error = errno;
  ::close(null_fd);
  ::close(control[0]);
  ::close(status[1]);
  if (guard < 0) {
    ::close(control[1]);
    ::close(status[0]);
    throw fail(fork_error);
  }
  // Also here, so that the guard is out of this program's group at once.
  ::setpgid(guard, guard);

  std::int32_t started = 0;
  const bool told = read_all(status[0], &started, sizeof started);
  ::close(status[0]);
  if (!told || started <= 0) {
    ::close(control[1]);  // a guard still running ends at once
    reap(guard);
    throw fail(told ? -started : ECHILD);
  }
  ChildProcess child;
  child.pid_ = started;
  child.guard_pid_ = guard;
  child.control_fd_ = control[1];
  return child;
}

bool ChildProcess::running() const {
  if (!owned()) return false;
  return !has_exited(static_cast<pid_t>(guard_pid_));
}

void ChildProcess::kill(std::chrono::milliseconds grace) {
  if (!owned()) return;
  const auto guard = static_cast<pid_t>(guard_pid_);
  // The guard does the ending: SIGTERM to the group, the grace, SIGKILL to what is left.
  const auto grace_ms = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(grace.count(), 0, std::int64_t{24} * 3600 * 1000));
  [[maybe_unused]] const ssize_t sent =
      ::send(control_fd_, &grace_ms, sizeof grace_ms, MSG_NOSIGNAL);  // 4 bytes: all or nothing
  ::close(control_fd_);
  control_fd_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + grace + kGuardExtraWait;
  while (!has_exited(guard) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!has_exited(guard)) {
    // A guard that hangs: end the group without it (its temporary directory stays).
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    ::kill(guard, SIGKILL);
  }
  reap(guard);
  release();
}


ProgramOutcome run_to_end(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input, std::chrono::milliseconds timeout) {
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> argv_strings;
  argv_strings.push_back(program);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe, exec_pipe}) {
      for (int i = 0; i < 2; ++i) {
        if (p[i] >= 0) ::close(p[i]);
        p[i] = -1;
      }
    }
  };
  // The input goes through a socket pair, so that a program that stops reading raises no SIGPIPE.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pipe) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    close_all();
    throw ChildProcessError(program + ": " + std::strerror(error));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    close_all();
    throw ChildProcessError(program + ": " + std::strerror(error));
  }
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execve(program.c_str(), argv.data(), environ);
    const int error = errno;
    ssize_t ignored = ::write(exec_pipe[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  for (int* p : {in_pipe, out_pipe, err_pipe, exec_pipe}) {
    const int child_end = (p == in_pipe) ? 0 : 1;
    ::close(p[child_end]);
    p[child_end] = -1;
  }
  int exec_error = 0;
  if (::read(exec_pipe[0], &exec_error, sizeof exec_error) == static_cast<ssize_t>(sizeof exec_error)) {
    close_all();
    ::waitpid(pid, nullptr, 0);
    throw ChildProcessError(program + ": " + std::strerror(exec_error));
  }

  ProgramOutcome outcome;
  std::size_t written = 0;
  if (input.empty()) {
    ::close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    ::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  while (out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? outcome.output : outcome.errors).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        int& fd = (i == 0) ? out_pipe[0] : err_pipe[0];
        ::close(fd);
        fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = (fds[2].revents & POLLOUT) != 0
                            ? ::send(in_pipe[1], input.data() + written, input.size() - written, MSG_NOSIGNAL)
                            : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      // Done, or the program stopped reading: its input ends here.
      if (written >= input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  close_all();
  // A program that closed its outputs may still be running: it has until the same deadline.
  int status = 0;
  while (!timed_out) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw ChildProcessError(program + ": 超时未结束");
  }
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ChildProcessError(std::string("cannot open a socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    throw ChildProcessError(std::string("cannot bind a loopback port: ") + std::strerror(error));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace kestrix
