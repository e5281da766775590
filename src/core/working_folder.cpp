/*
 * Locates the running program, changes and reports the working folder, and chooses which copy of a
 * shipped file to read. The lookups of program and folder report failure as "", while
 * change_working_folder throws. shipped_file tries the working folder first, so its answer can
 * differ before and after a change of folder.
 */
#include "core/working_folder.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace kestrix {

namespace fs = std::filesystem;

std::string program_file() {
  fs::path exe;
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    // A path that doesn't fit is cut and reported with the full buffer size, so only a smaller n
    // is a complete path. Otherwise the buffer doubles from 260 up to 33280, where the loop gives
    // up.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= 32768) return "";
    buffer.resize(buffer.size() * 2);
  }
  exe = fs::path(buffer);
#else
  std::error_code error;
  exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return "";
#endif
  return path_text(exe);
}

std::string program_folder() {
  const std::string exe = program_file();
  return exe.empty() ? "" : path_text(utf8_path(exe).parent_path());
}

void change_working_folder(const std::string& dir) {
  std::error_code error;
  const fs::path path = utf8_path(dir);
  if (!fs::is_directory(path, error)) {
    throw FileError(fmt::format("目录 {} 不存在或不是目录", dir));
  }
  // The folder exists at this point, but entering it can still fail, for example for lack of
  // permission, so the system's message is added.
  fs::current_path(path, error);
  if (error) throw FileError(fmt::format("无法进入目录 {}：{}", dir, error.message()));
}

std::string shipped_file(const std::string& name) {
  if (file_exists(name)) return name;
  const std::string own = program_folder();
  if (own.empty()) return name;
  const fs::path folder = utf8_path(own);
  for (const fs::path& candidate : {folder / utf8_path(name), folder / ".." / "share" / "kestrix" / utf8_path(name)}) {
    // Normalising works on the text alone: /usr/bin/../share/kestrix/x becomes
    // /usr/share/kestrix/x.
    if (is_regular_file(path_text(candidate))) return path_text(candidate.lexically_normal());
  }
  return name;
}

std::string working_folder() {
  std::error_code error;
  const fs::path path = fs::current_path(error);
  return error ? "" : path_text(path);
}

}  // namespace kestrix
