// A fresh, empty directory under the system's temporary directory for one test, removed with
// everything in it at the end (kept, to look into after a failure, when the environment variable
// KESTRIX_KEEP_TEST_DIRS is set).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::test {

class ScratchDir {
 public:
  // The directory's name starts with `prefix` and ends with a random part.
  explicit ScratchDir(std::string_view prefix = "kestrix_test");
  // Restores the working directory that enter() replaced, then removes the directory.
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }
  // The path as UTF-8 text, as the program's files module takes it.
  std::string text() const;
  // Makes the directory the working directory until the end.
  void enter();

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> previous_working_dir_;
};

}  // namespace kestrix::test
