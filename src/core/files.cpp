/*
 * Reads, replaces, lists and restricts files whose names arrive as UTF-8 strings, with a Windows
 * and a POSIX branch behind the same functions. A write goes to a temporary file beside the
 * target, is flushed, and is then renamed over it; after that, leftovers of earlier interrupted
 * writes are swept away. Files from outside are checked for type, size and nesting depth before
 * their text is handed on. Reads, writes and creations report failure as FileError, while the
 * queries, listing and removal answer with false or a shorter list.
 */
#include "core/files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/nesting_depth.h"
#include "core/win32.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrix {

namespace fs = std::filesystem;

namespace {

// A name for the temporary file beside `target` that no other writer picks.
fs::path temp_path_for(const fs::path& target) {
  // The process id separates running programs, the counter separates writes within one, and the
  // random part covers an id that is used again. For "a.json" a name may be
  // "a.json.tmp.4321.0.9f3c01ab". temp_file_writer parses exactly this form, so the two must
  // change together.
  static std::atomic<unsigned> counter{0};
  // One generator per thread, because std::mt19937 can't be shared between threads without a lock.
  thread_local std::mt19937 generator{std::random_device{}()};
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const long pid = static_cast<long>(::getpid());
#endif
  fs::path name = target.filename();
  name += fmt::format(".tmp.{}.{}.{:08x}", pid, counter++, generator());
  // Staying in the target's folder keeps both names on one file system, which the final rename
  // depends on.
  return target.parent_path() / name;
}

#ifdef _WIN32

[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The Windows form of a POSIX mode without group and other bits: a security descriptor whose
// DACL grants the user this process runs as, and no one else, and inherits nothing from the
// folder. Files that hold secrets (the cached skey) are created with it.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      throw_last_error("无法读取当前用户");
    }
    DWORD size = 0;
    // This first call is expected to fail: without a buffer it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // Converts bytes to DWORDs, with one more to cover the remainder: 44 bytes give 44 / 4 + 1 =
    // 12 DWORDs, 48 bytes.
    user_.resize(size / sizeof(user_[0]) + 1);
    const bool read = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!read) throw_last_error("无法读取当前用户");
    // Points into user_, so that buffer must not be resized while the SID is in use.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;

    // ACCESS_ALLOWED_ACE already includes the first DWORD of the SID, so this sum is slightly more
    // than enough.
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(acl_size / sizeof(acl_[0]) + 1);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    // The order matters: the ACL must be initialized before an entry is added, and the descriptor
    // before it receives the ACL. The first failure stops the chain. SE_DACL_PROTECTED is what
    // keeps the folder's inheritable entries out.
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      throw_last_error("无法设置文件权限");
    }
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  }
  // attributes_ points to descriptor_, which points into acl_. A copy would still refer to the
  // members of the original.
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // The pointer is valid only while this object lives, so the object must outlast the call that
  // creates the file.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<DWORD> user_;  // TOKEN_USER, DWORD-aligned
  std::vector<DWORD> acl_;   // the ACL, DWORD-aligned
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Until the move at the end the target keeps its old content. A failure after the temporary file
// is created deletes that file and passes the error on.
void write_and_replace(const fs::path& target, const std::string& content, int mode) {
  std::optional<OwnerOnlySecurity> owner_only;
  // Only the group and other bits count here: 0600 & 077 is 0 and selects the owner-only
  // descriptor, 0644 & 077 is 044 and keeps the default security, as does mode 0.
  if (mode != 0 && (mode & 077) == 0) owner_only.emplace();

  fs::path temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  // Only a name that is already taken leads to another try, with a new name; after 17 such
  // collisions, or on any other error, it throws.
  for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = temp_path_for(target);
    // CREATE_NEW refuses an existing file, and a share mode of 0 keeps others from opening this
    // one while it is written. The descriptor applies from creation on, so there is no moment with
    // wider access.
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, owner_only ? owner_only->attributes() : nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 16)) {
      throw_last_error("无法创建临时文件");
    }
  }
  try {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
      // WriteFile counts in a DWORD, which can't hold every std::size_t, so the content goes out
      // in pieces of at most 1 MiB: 2.5 MiB takes three.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20));
      DWORD written = 0;
      if (!WriteFile(file, p, chunk, &written, nullptr)) throw_last_error("写入临时文件失败");
      p += written;
      left -= written;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (!FlushFileBuffers(file)) throw_last_error("写入临时文件失败");
    const bool closed = CloseHandle(file);
    // Reset before the result is checked, so that the handler below doesn't close the handle a
    // second time. The close itself must precede the move, because the file was opened without
    // sharing.
    file = INVALID_HANDLE_VALUE;
    if (!closed) throw_last_error("写入临时文件失败");
    // A rename within the folder keeps the temporary file's own security descriptor.
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw_last_error("替换文件失败");
    }
  } catch (...) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(temp.c_str());
    throw;
  }
}

#else

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The POSIX counterpart, with the same guarantee: the target changes only at the rename, and a
// failure before that removes the temporary file.
void write_and_replace(const fs::path& target, const std::string& content, int mode) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = temp_path_for(target);
    // O_EXCL refuses a name that exists, even as a symbolic link. The umask narrows 0666, and that
    // result stands when `mode` is 0.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) throw_errno("无法创建临时文件");
  }
  try {
    // fchmod ignores the umask, so the file gets exactly `mode`. It runs before the first byte is
    // written, so private content never sits under wider permissions.
    if (mode != 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) throw_errno("无法设置文件权限");
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
      // write may accept fewer bytes than asked, so the loop moves on by what was taken. An
      // interrupted call is simply repeated.
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno("写入临时文件失败");
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the target's name on missing data.
    if (::fsync(fd) != 0) throw_errno("写入临时文件失败");
    const int closed = ::close(fd);
    // Cleared even when close failed: the number may already belong to another file, so the
    // handler must not close it again.
    fd = -1;
    if (closed != 0) throw_errno("写入临时文件失败");
    // The rename swaps the name in one step, so a reader opens either the old file or the complete
    // new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) throw_errno("替换文件失败");
  } catch (...) {
    // The exception already holds the error code, so these clean-up calls can't change what is
    // reported.
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

#endif

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw FileError(fmt::format("cannot read {}: {}", full_path(path), why));
}

// A size equal to the limit passes. The readers call this twice: on the size the system reports,
// and again as the data arrives.
void check_size(const std::string& path, std::size_t size, std::size_t max_size) {
  if (size > max_size) refuse(path, fmt::format("it is larger than {} bytes", max_size));
}

#ifdef _WIN32

std::string system_message(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

// Closes the handle on every way out of the reader, including the exceptions thrown by refuse.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

// The whole of a regular file, at most `max_size` bytes. Directories are opened too (backup
// semantics) so that they can be told apart from a missing file.
std::string read_regular_file(const std::string& path, std::size_t max_size) {
  const fs::path native = utf8_path(path);
  // Sharing read, write and delete lets other programs go on using, renaming or replacing the file
  // while it is read.
  const HANDLE file = CreateFileW(native.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw FileError(fmt::format("cannot open {}: {}", full_path(path), system_message(GetLastError())));
  }
  const HandleCloser closer{file};
  if (GetFileType(file) != FILE_TYPE_DISK) refuse(path, "it is a device or a pipe, not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) refuse(path, system_message(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) refuse(path, "it is a directory, not a regular file");
  // The size comes in two 32-bit halves: high 1 and low 0 mean 4294967296 bytes.
  check_size(path, (static_cast<std::size_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, max_size);

  std::string content;
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) refuse(path, system_message(GetLastError()));
    if (got == 0) break;
    // The file may have grown since its size was queried, so the limit is checked again before
    // each piece is added.
    check_size(path, content.size() + got, max_size);
    content.append(buffer, got);
  }
  return content;
}

bool process_alive(unsigned long pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // ERROR_INVALID_PARAMETER is how OpenProcess reports an id that no process has.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // denied: it exists
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so its exit
  // code has to be checked too.
  const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
}

#else

std::string not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory, not a regular file";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The whole of a regular file, at most `max_size` bytes. It is opened without blocking, so that
// a FIFO is refused instead of waiting for a writer, and checked through the open descriptor.
std::string read_regular_file(const std::string& path, std::size_t max_size) {
  // O_NOCTTY keeps a terminal opened by this path from becoming the program's controlling
  // terminal. O_NONBLOCK makes no difference to reading a regular file.
  const int fd = ::open(utf8_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    throw FileError(fmt::format("cannot open {}: {}", full_path(path), std::generic_category().message(errno)));
  }
  const FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuse(path, std::generic_category().message(errno));
  // The type is checked before the size, because st_size is a dependable length only for a regular
  // file.
  if (!S_ISREG(st.st_mode)) refuse(path, not_regular(st.st_mode));
  check_size(path, static_cast<std::size_t>(st.st_size), max_size);

  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      refuse(path, std::generic_category().message(errno));
    }
    if (got == 0) break;
    // The reported size may be too small, for a file that is growing or one under /proc that
    // reports 0. Checking before the append keeps `content` within the limit.
    check_size(path, content.size() + static_cast<std::size_t>(got), max_size);
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

// Signal 0 delivers nothing and only tests whether the process can be signalled. EPERM means it
// exists but belongs to another user.
bool process_alive(unsigned long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

#endif

// The writer's process id when `name` is a temporary file of temp_path_for for the file whose
// name is `target_name`: "<target_name>.tmp.<pid>.<n>.<8 hex digits>".
std::optional<unsigned long> temp_file_writer(std::string_view name, std::string_view target_name) {
  // With the target "a.json", the name "a.json.tmp.4321.0.9f3c01ab" gives 4321, while
  // "a.json.tmp.4321.0.bak" gives nothing. The strict match protects other files from the sweep,
  // which deletes what this accepts.
  const std::string prefix = std::string(target_name) + ".tmp.";
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  // Takes the longest run of digits from the front of `rest` and moves `rest` past it; the result
  // is empty when there is none.
  auto take_digits = [&rest](bool hex) {
    std::size_t n = 0;
    while (n < rest.size() && (hex ? std::isxdigit(static_cast<unsigned char>(rest[n])) != 0
                                   : (rest[n] >= '0' && rest[n] <= '9'))) {
      ++n;
    }
    const std::string_view digits = rest.substr(0, n);
    rest.remove_prefix(n);
    return digits;
  };
  const std::string_view pid = take_digits(false);
  // At most 9 digits, so that std::stoul can't overflow even where unsigned long has 32 bits:
  // 999999999 is below 4294967295.
  if (pid.empty() || pid.size() > 9 || !rest.starts_with('.')) return std::nullopt;
  rest.remove_prefix(1);
  if (take_digits(false).empty() || !rest.starts_with('.')) return std::nullopt;
  rest.remove_prefix(1);
  if (take_digits(true).size() != 8 || !rest.empty()) return std::nullopt;
  return std::stoul(std::string(pid));
}

// Removes the temporary files of `target` that interrupted writes left behind: those of a
// process that is gone, and any older than kStaleTempFileAge. Never throws.
void remove_stale_temp_files(const fs::path& target) {
  const std::string target_name = path_text(target.filename());
  // A bare file name has an empty parent path, which can't be opened as a folder; "." stands for
  // the current one.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<unsigned long> pid = temp_file_writer(path_text(it->path().filename()), target_name);
    // Separate from `ec`, so that trouble with one entry skips that entry and doesn't end the
    // whole scan.
    std::error_code entry_ec;
    // symlink_status doesn't follow links, so a symbolic link with a matching name is left alone.
    if (!pid || !fs::is_regular_file(it->symlink_status(entry_ec))) continue;
    const fs::file_time_type written = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    // The age limit catches leftovers whose process id now belongs to an unrelated running
    // program. A recent file of a live process is kept, as its rename may still be to come.
    const bool old = fs::file_time_type::clock::now() - written > kStaleTempFileAge;
    if (old || !process_alive(*pid)) fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

// Going through char8_t marks the bytes as UTF-8. A path built from plain char would be decoded
// with the system's code page on Windows.
fs::path utf8_path(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Used for messages, so it doesn't fail: a path that can't be made absolute comes back as given.
// "." and ".." are resolved in the text alone: "../a" seen from /srv/app becomes /srv/a.
std::string full_path(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path absolute = fs::absolute(utf8_path(path), ec);
  if (ec) return path;
  return path_text(absolute.lexically_normal());
}

std::string read_whole_file(const std::string& path) {
  // Cleared first, so that an old value isn't reported if the failed open sets none; 0 then reads
  // "unknown error".
  errno = 0;
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) {
    // Copied at once, because full_path makes system calls that may change errno.
    const int error = errno;
    throw FileError(fmt::format("cannot open {}: {}", full_path(path),
                                error != 0 ? std::generic_category().message(error) : "unknown error"));
  }
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw FileError(fmt::format("cannot read {}", full_path(path)));
  return content;
}

std::string read_outside_file(const std::string& path, TextFormat format, std::size_t max_size) {
  std::string content = read_regular_file(path, max_size);
  std::size_t depth = 0;
  // Depth is measured on the raw text, before a caller parses it. For other formats it stays 0,
  // and a depth of exactly kMaxNestingDepth passes.
  if (format == TextFormat::json) depth = json_nesting_depth(content);
  if (format == TextFormat::toml) depth = toml_nesting_depth(content);
  if (depth > kMaxNestingDepth) {
    refuse(path, fmt::format("it is nested deeper than {} levels", kMaxNestingDepth));
  }
  return content;
}

void write_file_atomically(const std::string& path, const std::string& content, int mode) {
  try {
    write_and_replace(utf8_path(path), content, mode);
    // Runs only after a successful replacement, when this call's own temporary file has already
    // taken the target's name.
    remove_stale_temp_files(utf8_path(path));
  } catch (const std::system_error& e) {
    throw FileError(fmt::format("cannot write {}: {}", full_path(path), e.what()));
  } catch (const std::runtime_error& e) {
    throw FileError(fmt::format("cannot write {}: {}", full_path(path), e.what()));
  }
}

// An error, such as a folder that may not be searched, counts as "does not exist".
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(utf8_path(path), ec);
}

// Follows symbolic links, so a link to a regular file counts as one.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(utf8_path(path), ec);
}

// The names come without their folder and in no particular order. A missing folder gives an empty
// list, and an error midway ends the list with the names found so far.
std::vector<std::string> list_directory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(utf8_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(path_text(it->path().filename()));
  }
  return names;
}

// False both when there was nothing to remove and when the removal failed.
bool remove_file(const std::string& path) {
  std::error_code ec;
  return fs::remove(utf8_path(path), ec);
}

void create_directories(const std::string& dir) {
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(utf8_path(dir), ec);
  if (ec) throw FileError(fmt::format("cannot create directory {}: {}", full_path(dir), ec.message()));
}

#ifdef _WIN32

void make_owner_only_directory(const std::string& dir) {
  const fs::path path = utf8_path(dir);
  std::error_code ec;
  // Missing parents are made with ordinary permissions; only the last folder is created
  // owner-only.
  if (path.has_parent_path() && !path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  if (ec) throw FileError(fmt::format("cannot create directory {}: {}", full_path(dir), ec.message()));
  OwnerOnlySecurity owner_only;
  if (!CreateDirectoryW(path.c_str(), owner_only.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw FileError(fmt::format("cannot create directory {}: error {}", full_path(dir), GetLastError()));
  }
}

void create_owner_only_file(const std::string& path) {
  OwnerOnlySecurity owner_only;
  // OPEN_ALWAYS creates the file when missing and otherwise opens it without truncating. The
  // security attributes apply only to a file created here.
  const HANDLE file = CreateFileW(utf8_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  owner_only.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw FileError(fmt::format("cannot create file {}: error {}", full_path(path), GetLastError()));
  }
  CloseHandle(file);
}

#else

void make_owner_only_directory(const std::string& dir) {
  const fs::path path = utf8_path(dir);
  std::error_code ec;
  if (path.has_parent_path() && !path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  if (ec) throw FileError(fmt::format("cannot create directory {}: {}", full_path(dir), ec.message()));
  // The folder is private from the moment it exists, since the umask can only narrow 0700. EEXIST
  // is accepted for now, but it also occurs when the name belongs to a file, which the check below
  // rules out.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError(fmt::format("cannot create directory {}: {}", full_path(dir), std::strerror(errno)));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw FileError(fmt::format("cannot create directory {}: it is not a directory", full_path(dir)));
  }
  // A folder made by an earlier version, or under a looser umask: closed as far as it is ours.
  if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid()) ::chmod(path.c_str(), info.st_mode & 0700);
}

void create_owner_only_file(const std::string& path) {
  // Without O_TRUNC an existing file keeps its content. O_NOFOLLOW makes the call fail when the
  // last part of the path is a symbolic link, so the permissions of a link's target aren't
  // changed.
  const int fd = ::open(utf8_path(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw FileError(fmt::format("cannot create file {}: {}", full_path(path), std::strerror(errno)));
  // The mode given to open applies only to a new file; this also restricts one that was already
  // there.
  const int changed = ::fchmod(fd, 0600);
  // Saved because close may overwrite errno before the message is built.
  const int saved = errno;
  ::close(fd);
  if (changed != 0) throw FileError(fmt::format("cannot restrict file {}: {}", full_path(path), std::strerror(saved)));
}

#endif

}  // namespace kestrix
