// What every fuzz target shares: a scratch working directory of its own per process, a quiet
// console, and the pieces that turn one fuzz input into what a
// parser reads (a file, a service's response, two files from one input).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/http_client.h"
#include "core/log.h"

namespace kestrix::fuzz {

namespace fs = std::filesystem;

// The fuzz input as bytes.
inline std::string_view input(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A fresh directory under the system's temporary directory for this process, with HOME and
// XDG_CONFIG_HOME pointed into it, so that nothing the parsers read or write can be a file of
// the user. libFuzzer ends the process without running exit handlers, so the directory stays:
// scripts/fuzz.sh points TMPDIR into a directory of its own that it removes at the end.
inline const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kestrix-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    fs::path made(pattern);
    fs::create_directories(made / "home");
    ::setenv("HOME", (made / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (made / "home" / ".config").c_str(), 1);
    return made;
  }();
  return dir;
}

// The scratch directory as the working directory while one input runs (the parsers use paths
// relative to it, as the program does); libFuzzer's own paths stay relative to where it started.
class InScratchDir {
 public:
  InScratchDir() : previous_(fs::current_path()) { fs::current_path(scratch_dir()); }
  ~InScratchDir() { fs::current_path(previous_); }
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;

 private:
  fs::path previous_;
};

// Errors and everything below stay off the console: the fuzzer's own output is what matters.
inline void quiet_console() { log::set_console_level(log::Level::critical); }

// Writes `content` to `path` (relative to the scratch directory), whole.
inline void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write the fuzz input to " + path.string());
}

// Removes everything a run left in `dir` and makes it again, empty.
inline void empty_dir(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
}

// A service's HTTP 200 response carrying `body`, as the HTTP client hands it to the reply parser.
inline std::optional<http::Response> response(std::string_view body) {
  http::Response res;
  res.status = 200;
  res.headers = {{"Content-Type", "application/json"}};
  res.body = std::string(body);
  return res;
}

// The line that separates the two files of an input that stands for two files.
inline constexpr std::string_view kFileSeparator = "\n#---- next file ----\n";

// The input split at the first separator; without one, the whole input and an empty second part.
inline std::pair<std::string_view, std::optional<std::string_view>> split_files(std::string_view text) {
  const std::size_t at = text.find(kFileSeparator);
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + kFileSeparator.size())};
}

// The repository's resources folder (public key, deployment settings, catalogue).
inline fs::path resources_dir() { return fs::path(KESTRIX_SOURCE_DIR) / "resources"; }

}  // namespace kestrix::fuzz
