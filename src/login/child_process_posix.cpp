// Child processes on POSIX: fork and exec into a process group of their own, so that ending one
// also ends the programs it started (ChromeDriver leaves the browser running when it is killed),
// with a parent-death signal on Linux, so that a child never outlives this program by much.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "login/child_process.h"

extern char** environ;

namespace kestrix {

namespace {

// In the child between fork and exec only async-signal-safe calls are allowed: everything it
// needs is prepared before the fork.
[[noreturn]] void exec_child(const char* program, char* const* argv, int null_fd, bool keep_output,
                             pid_t parent, int error_pipe) {
  // Own process group, so that kill() reaches what the child starts itself.
  ::setpgid(0, 0);
  // No blocked signals and every signal at its default action, whatever this process set up.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &default_action, nullptr);
#ifdef __linux__
  // The child ends with the thread that started it, should this program die without ending it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent was already gone
#else
  (void)parent;
#endif
  ::dup2(null_fd, STDIN_FILENO);
  if (!keep_output) {
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
  }
  ::execve(program, argv, environ);
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(error_pipe, &error, sizeof error);
  ::_exit(127);
}

// Whether the child `pid` has exited, without reaping it.
bool has_exited(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return true;  // ECHILD: not (or no longer) our child
  return info.si_pid != 0;
}

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                 bool keep_output) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    throw ChildProcessError("cannot start " + program + ": " + std::strerror(errno));
  }
  // The child writes its errno here when exec fails; a successful exec closes it.
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(null_fd);
    throw ChildProcessError("cannot start " + program + ": " + std::strerror(error));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(program.c_str(), argv.data(), null_fd, keep_output, parent, error_pipe[1]);
  const int fork_error = errno;
  ::close(error_pipe[1]);
  ::close(null_fd);
  if (pid < 0) {
    ::close(error_pipe[0]);
    throw ChildProcessError("cannot start " + program + ": " + std::strerror(fork_error));
  }
  // Also here, so that the group exists before this returns whichever runs first.
  ::setpgid(pid, pid);

  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(error_pipe[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(error_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    reap(pid);
    throw ChildProcessError("cannot start " + program + ": " + std::strerror(exec_error));
  }
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), process_handle_(other.process_handle_), job_handle_(other.job_handle_) {
  other.release();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = other.pid_;
    process_handle_ = other.process_handle_;
    job_handle_ = other.job_handle_;
    other.release();
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::release() noexcept {
  pid_ = 0;
  process_handle_ = nullptr;
  job_handle_ = nullptr;
}

bool ChildProcess::running() const {
  if (!owned()) return false;
  return !has_exited(static_cast<pid_t>(pid_));
}

void ChildProcess::kill(std::chrono::milliseconds grace) {
  if (!owned()) return;
  const auto pid = static_cast<pid_t>(pid_);
  // The unreaped child keeps its id, and with it the group's id, reserved, so signalling the
  // group cannot reach an unrelated process.
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!has_exited(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);  // whatever is left: the child itself or processes it started
  reap(pid);
  release();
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
