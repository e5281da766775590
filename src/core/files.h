// Files as the program sees them: every path is a UTF-8 text, converted to UTF-16 on Windows so
// that it never passes through the ANSI code page (account names in Chinese become file names).
// Whole-file reads, whole-file writes that replace a file atomically, and the few directory
// operations the program needs.
#pragma once

#include <chrono>
#include <cstddef>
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
// The path as a message shows it: absolute and without "." and ".." steps, so that a user whose
// program ran from a scheduler knows which file was meant; the path unchanged when it can't be
// made absolute.
std::string full_path(const std::string& path);

// The whole file as bytes. Throws FileError when it can't be opened or read.
std::string read_whole_file(const std::string& path);

// What a file read from outside holds, for the nesting check before it is parsed.
enum class TextFormat { plain, json, toml };

// Largest file that read_outside_file takes unless told otherwise; the program's own files are
// a few kilobytes at most.
inline constexpr std::size_t kMaxOutsideFileSize = 16 * 1024 * 1024;
// Deepest nesting of a JSON or TOML file that read_outside_file takes; the program's own files
// nest four levels at most.
inline constexpr std::size_t kMaxNestingDepth = 64;

// The whole of a file that comes from outside the program (settings, state and cache files, the
// files shipped beside it), read with the guards that keep a bad one from hanging or crashing
// the run: only a regular file (a FIFO would block, a link to a device such as /dev/zero never
// ends), at most `max_size` bytes, and for JSON and TOML at most kMaxNestingDepth levels deep
// (the parsers recurse per level). Throws FileError naming the path and what is wrong.
std::string read_outside_file(const std::string& path, TextFormat format,
                              std::size_t max_size = kMaxOutsideFileSize);

// Replaces `path` with `content` whole: a temporary file beside it, written and flushed, then
// renamed over it, so a reader sees the old file or the new one and never a part. `mode` (POSIX
// permission bits, 0 for the default) applies to the new file; on Windows a mode without group
// and other bits (0600) gives the file an ACL that grants only the current user, and inherits
// nothing from the folder. Throws FileError naming the path.
// After the write it removes the temporary files that earlier writes of the same file left when
// they were interrupted: "NAME.tmp.<pid>.<n>.<hex>" whose process is gone, or that are older than
// kStaleTempFileAge (a live process may reuse a dead writer's id).
void write_file_atomically(const std::string& path, const std::string& content, int mode = 0);
inline constexpr std::chrono::minutes kStaleTempFileAge{15};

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
// Creates a directory (and its parents) that only the current user may enter: mode 0700 on POSIX,
// where an existing one of ours is restricted to it as well; on Windows a new folder gets an ACL
// of the current user alone, and an existing one keeps its ACL. Throws FileError.
void make_owner_only_directory(const std::string& dir);
// Creates an empty file that only the current user may read (0600, or an ACL of the user alone on
// Windows), or restricts an existing one on POSIX; its content is kept. Throws FileError.
void create_owner_only_file(const std::string& path);

}  // namespace kestrix
