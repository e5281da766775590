#include "core/files.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrix {

namespace fs = std::filesystem;

namespace {

// A name for the temporary file beside `target` that no other writer picks.
fs::path temp_path_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 generator{std::random_device{}()};
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const long pid = static_cast<long>(::getpid());
#endif
  fs::path name = target.filename();
  name += fmt::format(".tmp.{}.{}.{:08x}", pid, counter++, generator());
  return target.parent_path() / name;
}

#ifdef _WIN32

void write_and_replace(const fs::path& target, const std::string& content, int /*mode*/) {
  const fs::path temp = temp_path_for(target);
  try {
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("无法创建临时文件");
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      out.flush();
      if (!out) throw std::runtime_error("写入临时文件失败");
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "替换文件失败");
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

#else

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void write_and_replace(const fs::path& target, const std::string& content, int mode) {
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = temp_path_for(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) throw_errno("无法创建临时文件");
  }
  try {
    if (mode != 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) throw_errno("无法设置文件权限");
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_errno("写入临时文件失败");
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) throw_errno("写入临时文件失败");
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw_errno("写入临时文件失败");
    if (::rename(temp.c_str(), target.c_str()) != 0) throw_errno("替换文件失败");
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

#endif

}  // namespace

fs::path utf8_path(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string read_whole_file(const std::string& path) {
  errno = 0;
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) {
    const int error = errno;
    throw FileError(fmt::format("cannot open {}: {}", path,
                                error != 0 ? std::generic_category().message(error) : "unknown error"));
  }
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw FileError(fmt::format("cannot read {}", path));
  return content;
}

void write_file_atomically(const std::string& path, const std::string& content, int mode) {
  try {
    write_and_replace(utf8_path(path), content, mode);
  } catch (const std::system_error& e) {
    throw FileError(fmt::format("cannot write {}: {}", path, e.what()));
  } catch (const std::runtime_error& e) {
    throw FileError(fmt::format("cannot write {}: {}", path, e.what()));
  }
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(utf8_path(path), ec);
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(utf8_path(path), ec);
}

std::vector<std::string> list_directory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(utf8_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(path_text(it->path().filename()));
  }
  return names;
}

bool remove_file(const std::string& path) {
  std::error_code ec;
  return fs::remove(utf8_path(path), ec);
}

void create_directories(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(utf8_path(dir), ec);
  if (ec) throw FileError(fmt::format("cannot create directory {}: {}", dir, ec.message()));
}

}  // namespace kestrix
