#include "core/run_lock.h"

#include <windows.h>

#include <system_error>

#include "core/files.h"

namespace kestrix {

bool RunLock::try_acquire(const std::string& path) {
  if (held_) return true;
  // The handle is not inheritable, so a browser or driver started by the run cannot keep the
  // lock after the run has ended; the system drops the lock with the last handle.
  const HANDLE file = CreateFileW(utf8_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder can't be opened as a file (access denied): no copy could ever lock it.
    const DWORD attributes = GetFileAttributesW(utf8_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw RunLockPathError(path + " is a directory");
    }
    throw std::system_error(static_cast<int>(error), std::system_category(), "无法打开运行锁文件 " + path);
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw RunLockPathError(path + " is not a regular file");
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "无法锁定运行锁文件 " + path);
  }
  handle_ = file;
  held_ = true;
  return true;
}

void RunLock::release() {
  if (!held_) return;
  OVERLAPPED whole{};
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  held_ = false;
}

}  // namespace kestrix
