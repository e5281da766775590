// Standard streams and termination signals on POSIX. The signal handler only writes the signal's
// number into a pipe; a thread of its own reads it, runs the clean-ups (which may take locks,
// log and talk to a browser driver, none of which a signal handler may do) and ends the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

// Builds with a sanitizer allocate through the sanitizer's own heap, not the C library's, which
// then was never set up: trimming it crashes under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRIX_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KESTRIX_SANITIZER_HEAP 1
#endif
#endif

#if defined(__GLIBC__) && !defined(KESTRIX_SANITIZER_HEAP)
#define KESTRIX_TRIM_GLIBC_HEAP 1
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/process.h"

namespace kestrix {
namespace {

int signal_pipe_write = -1;

extern "C" void on_termination_signal(int signo) {
  const int saved_errno = errno;
  const unsigned char number = static_cast<unsigned char>(signo);
  // Non-blocking: should the pipe ever be full, a signal is already waiting to be handled.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe_write, &number, 1);
  errno = saved_errno;
}

[[noreturn]] void handle_signals(int read_end) {
  unsigned char number = 0;
  while (::read(read_end, &number, 1) != 1) {
  }
  const int signo = number;
  try {
    KLOG_WARNING("收到信号{}（{}），清理后退出", signo, ::strsignal(signo));
  } catch (...) {
  }
  run_interrupt_cleanups();
  try {
    log::flush();
  } catch (...) {
  }
  // No destructors and no atexit handlers: the main thread may be anywhere.
  ::_exit(128 + signo);
}

}  // namespace

void return_freed_memory() {
#if defined(KESTRIX_TRIM_GLIBC_HEAP)
  ::malloc_trim(0);
#endif
}

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void install_interrupt_handling() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;  // without it the signals keep their default action
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  signal_pipe_write = ends[1];
  std::thread(handle_signals, ends[0]).detach();

  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a pause reading the terminal just goes on reading
  for (const int signo : {SIGINT, SIGTERM}) ::sigaction(signo, &action, nullptr);
}

void end_process_now(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace kestrix
