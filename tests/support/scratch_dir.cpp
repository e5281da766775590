/*
 * Claims a directory by creating it under a random name, and at the end steps out of it before
 * deleting it, ignoring errors from both steps.
 */
#include "support/scratch_dir.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

#include "core/files.h"

namespace kestrix::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) {
  static std::atomic<unsigned> serial{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / utf8_path(std::string(prefix) + "_" + std::to_string(random()) +
                                              "_" + std::to_string(serial++));
    // False means the name already exists, so another is tried; other failures throw.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh scratch directory for " + std::string(prefix));
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (previous_working_dir_) fs::current_path(*previous_working_dir_, ignored);
  if (std::getenv("KESTRIX_KEEP_TEST_DIRS") == nullptr) fs::remove_all(path_, ignored);
}

std::string ScratchDir::text() const { return path_text(path_); }

void ScratchDir::enter() {
  // Only the first call records the way back; a second would otherwise record the scratch
  // directory itself.
  if (!previous_working_dir_) previous_working_dir_ = fs::current_path();
  fs::current_path(path_);
}

}  // namespace kestrix::test
