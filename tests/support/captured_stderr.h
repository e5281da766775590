// Standard error (the console output of the log) sent to a file while alive.
#pragma once

#include <filesystem>
#include <string>

namespace kestrix::test {

class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& file);
  ~CapturedStderr() { restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Gives standard error back and returns what was written to it.
  std::string release();

 private:
  void restore();
  std::filesystem::path path_;
  int saved_ = -1;
};

}  // namespace kestrix::test
