// What the POSIX and Windows children share: moving the ownership of a child, and ending it
// with its owner.
#include "login/child_process.h"

namespace kestrix {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      guard_pid_(other.guard_pid_),
      control_fd_(other.control_fd_),
      process_handle_(other.process_handle_),
      job_handle_(other.job_handle_) {
  other.release();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = other.pid_;
    guard_pid_ = other.guard_pid_;
    control_fd_ = other.control_fd_;
    process_handle_ = other.process_handle_;
    job_handle_ = other.job_handle_;
    other.release();
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::release() noexcept {
  pid_ = 0;
  guard_pid_ = 0;
  control_fd_ = -1;
  process_handle_ = nullptr;
  job_handle_ = nullptr;
}

}  // namespace kestrix
