// Small observations that several tests make: a file's whole content, a condition that becomes
// true within some time, whether a process still runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kestrix::test {

// The whole content of a file, "" when it can't be read.
std::string read_file(const std::filesystem::path& path);

// Checks `condition` every 50 ms until it holds (true) or `timeout_s` seconds have passed (false).
bool eventually(const std::function<bool()>& condition, double timeout_s);

// Whether process `pid` exists and has not ended (a zombie has ended), from /proc.
bool process_alive(long pid);

}  // namespace kestrix::test
