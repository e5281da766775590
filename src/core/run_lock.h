// One run at a time in a working directory. Two copies started together would both do the day's
// work, send an account under two device ids and write into one log file; the second one finds
// the lock held and leaves. The lock belongs to the open file, so the system drops it when the
// process ends in any way, a kill included: a killed run never leaves it held.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrix {

// The lock file, relative to the working directory.
inline constexpr const char* run_lock_file = ".cached/run.lock";

// Message shown when another run holds the lock.
inline constexpr const char* run_lock_busy_message =
    "当前目录中已有一个小助手正在运行，请等它运行结束后再运行。本次运行将直接退出";

// Something other than a file stands at the lock's path (a folder, a pipe, a device). No copy can
// take a lock there, so two copies would run at once: the run must not start.
class RunLockPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Message shown when the lock's path holds something other than a file; {} is the path.
inline constexpr const char* run_lock_not_a_file_message =
    "{} 不是一个普通文件（可能是文件夹），无法确认当前目录中是否已有小助手正在运行。请删除它后再运行。本次运行将直接退出";

class RunLock {
 public:
  // Takes the lock at `path` (the file is created when missing); false when another process
  // holds it. Throws RunLockPathError when something other than a regular file stands at `path`,
  // and std::system_error when the file can't be opened or locked for another reason.
  bool try_acquire(const std::string& path);
  // Drops the lock (also done when the process ends).
  void release();
  bool held() const { return held_; }

  RunLock() = default;
  ~RunLock() { release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  bool held_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace kestrix
