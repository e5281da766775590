/*
 * Swaps file descriptor 2 for a file, which also catches output that bypasses stdio, and puts the
 * original back on release() or destruction, whichever comes first.
 */
#include "support/captured_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kestrix::test {

CapturedStderr::CapturedStderr(const std::filesystem::path& file) : path_(file) {
  std::fflush(stderr);
  saved_ = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

std::string CapturedStderr::release() {
  restore();
  std::ifstream in(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void CapturedStderr::restore() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  // Marks the capture as over, so the destructor does nothing after release().
  saved_ = -1;
}

}  // namespace kestrix::test
