// A program started by this one and owned by it: started directly (no shell), watched, and ended
// together with whatever it started itself, however this program ends. Used to run the
// ChromeDriver executable, which in turn starts the browser; ending the driver must not leave the
// browser behind, and neither must the end of this program, SIGKILL included.
//
// POSIX: a small guard process, forked from this one, starts the program in a process group of
// its own and watches a socket whose other end only this program holds. When kill() says so, when
// the program exits, or when this program ends in any way (its end closes), the guard ends the
// whole group with SIGTERM and, after a grace, SIGKILL, ends any process that left the group but
// descends from the program (the guard adopts orphaned descendants: the browser's crash handlers
// detach themselves), removes the program's temporary directory if it has one, and exits.
// Windows: CreateProcessW inside a job object that is killed when its last handle closes, also by
// the end of this program; kill() terminates the whole job.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrix {

// The program could not be started (missing, not executable, out of resources).
class ChildProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChildProcess {
 public:
  // No process.
  ChildProcess() = default;

  // Starts the executable at `program` (a path; the search path is not consulted) with `args`
  // as its arguments, each passed on unchanged as one argument. Its standard input is the null
  // device; its standard output and error are too unless `keep_output` is true, in which case
  // they are this program's own. With `own_temp_dir` (POSIX), the program gets a new directory
  // under this program's TMPDIR as its TMPDIR, so that whatever it and its children put there
  // (the browser's profiles) is removed with it when it ends; Windows ignores it. Throws
  // ChildProcessError.
  static ChildProcess start(const std::string& program, const std::vector<std::string>& args,
                            bool keep_output = false, bool own_temp_dir = false);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  // Ends the process (as kill()) if it is still owned.
  ~ChildProcess();

  // Whether this object owns a process that has not been killed and reaped yet.
  bool owned() const { return pid_ > 0; }

  // The process id (0 when nothing is owned).
  std::int64_t pid() const { return pid_; }

  // Whether the process is still running (POSIX: until its guard has ended what it left and
  // exited). Its id stays reserved until kill().
  bool running() const;

  // Asks the process and everything it started to end (SIGTERM on POSIX), waits up to `grace`
  // for the process to exit, then forces the rest (SIGKILL; on Windows the whole job is
  // terminated at once) and reaps it. Afterwards nothing is owned. Does nothing when nothing is
  // owned.
  void kill(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  void release() noexcept;

  std::int64_t pid_ = 0;
  std::int64_t guard_pid_ = 0;      // POSIX only: the guard, this program's child
  int control_fd_ = -1;             // POSIX only: this program's end of the guard's socket
  void* process_handle_ = nullptr;  // Windows only: the process handle
  void* job_handle_ = nullptr;      // Windows only: the job holding the process and its children
};

#ifndef _WIN32
// What a program run to its end gave back.
struct ProgramOutcome {
  int exit_status = -1;  // its exit status, or 128 + the signal number that ended it
  std::string output;    // its standard output
  std::string errors;    // its standard error
};

// Runs the executable at `program` (a path; the search path is not consulted) with `args`, each
// passed on unchanged as one argument (no shell), `input` written to its standard input, and
// waits for it to end, at most `timeout`: past that it is killed and ChildProcessError thrown.
// For the short system commands the program asks things of (crontab, systemctl). Throws
// ChildProcessError when it can't be started.
ProgramOutcome run_to_end(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "",
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));
#endif

// A TCP port on which nothing listens on 127.0.0.1 at the moment of the call (found by binding
// port 0 there and closing the socket again), for a child server to be told to listen on.
// Throws ChildProcessError when no socket can be bound.
int free_loopback_port();

}  // namespace kestrix
