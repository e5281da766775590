#include "core/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace kestrix {

bool RunLock::try_acquire(const std::string& path) {
  if (held_) return true;
  // Close-on-exec: a browser or driver started by the run must not inherit the lock and keep it
  // after the run has ended.
  // Without blocking: a FIFO at the path must not hold the start-up.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == EISDIR) throw RunLockPathError(path + " is a directory");
    throw std::system_error(errno, std::generic_category(), "无法打开运行锁文件 " + path);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw RunLockPathError(path + " is not a regular file");
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    throw std::system_error(error, std::generic_category(), "无法锁定运行锁文件 " + path);
  }
  fd_ = fd;
  held_ = true;
  return true;
}

void RunLock::release() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  held_ = false;
}

}  // namespace kestrix
