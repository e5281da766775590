// Files as the program sees them: every path is a UTF-8 text, converted to UTF-16 on Windows so
// that it never passes through the ANSI code page (account names in Chinese become file names).
// Whole-file reads, whole-file writes that replace a file atomically, and the few directory
// operations the program needs.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrix {

// A file operation that failed; the message names the path and the reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The path for a UTF-8 text.
std::filesystem::path utf8_path(const std::string& path);
// The UTF-8 text of a path.
std::string path_text(const std::filesystem::path& path);

// The whole file as bytes. Throws FileError when it can't be opened or read.
std::string read_whole_file(const std::string& path);

// Replaces `path` with `content` whole: a temporary file beside it, written and flushed, then
// renamed over it, so a reader sees the old file or the new one and never a part. `mode` (POSIX
// permission bits, 0 for the default) applies to the new file. Throws FileError naming the path.
void write_file_atomically(const std::string& path, const std::string& content, int mode = 0);

// True when something exists at `path` (false when it can't be told).
bool file_exists(const std::string& path);
// True when `path` is a regular file, or a link to one.
bool is_regular_file(const std::string& path);
// The names (UTF-8) of the entries of a directory; empty when it can't be listed.
std::vector<std::string> list_directory(const std::string& dir);
// Removes a file; true when one was removed, false when there was none or it can't be removed.
bool remove_file(const std::string& path);
// Creates a directory with its parents. Throws FileError.
void create_directories(const std::string& dir);

}  // namespace kestrix
