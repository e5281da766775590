/*
 * Reads files, polls conditions and checks processes for tests; an unreadable file gives an empty
 * string, which process_alive takes as a process that is gone.
 */
#include "support/probes.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrix::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool eventually(const std::function<bool()>& condition, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool process_alive(long pid) {
  const std::string stat = read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  // The program name stands in parentheses and may contain some itself, so the last one counts: in
  // "12 (a) b) S 1" the state S is two places after it.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace kestrix::test
