// Console messages of the stand-in services: one line per message on standard error, with the
// local time. The stand-in does not link the program's logger, so it keeps its own.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace kestrix::sim {

namespace detail {
inline std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace detail

// Writes "[time] [level] message" to standard error; thread safe.
template <typename... Args>
void log_line(const char* level, fmt::format_string<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  std::time_t now = std::time(nullptr);
  std::lock_guard lock(detail::log_mutex());
  fmt::print(stderr, "[{:%H:%M:%S}] [kestrix-sim] [{}] {}\n", fmt::localtime(now), level, text);
  std::fflush(stderr);
}

#define SIM_INFO(...) ::kestrix::sim::log_line("info", __VA_ARGS__)
#define SIM_WARN(...) ::kestrix::sim::log_line("warning", __VA_ARGS__)
#define SIM_ERROR(...) ::kestrix::sim::log_line("error", __VA_ARGS__)

}  // namespace kestrix::sim
