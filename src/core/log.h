// The process-wide logger "kestrix": every entry from DEBUG up goes to the per-run file in
// logs/, and from the configured level up to a coloured console on standard error.
#pragma once

#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

namespace kestrix::log {

// The logger's name, also the first part of the log file's name.
inline constexpr const char* kLoggerName = "kestrix";

// Creates `dir` (with parents) and the logger with its two outputs. When the directory can't be
// made, prints the failure message to standard output and ends the process with status -1.
void init(const std::string& dir = "logs");

// The logger; before init() a console-only logger so early messages are not lost.
std::shared_ptr<spdlog::logger> logger();

// Sets the level of the console output only; the file keeps DEBUG.
void set_console_level(spdlog::level::level_enum level);

// Path of this run's log file ("" before init()).
const std::string& log_file_path();

// "logs/kestrix_MainProcess_2020_11_18_09_05_03.log" for the given directory and local time.
std::string log_file_name(const std::string& dir, std::time_t start_time);

// The line layouts of the two outputs. File: "2020-11-18 09:05:03,042 [kestrix] main:12 WARNI: text".
// Console: the same fields with colour codes (purple time, name and place, the level in its
// colour) and the line number in three columns, ending with the reset code.
std::unique_ptr<spdlog::formatter> make_file_formatter();
std::unique_ptr<spdlog::formatter> make_console_formatter();

// Writes one entry to the log file only (nothing before init()), for things that the console
// already shows in a form of their own, such as a message box drawn in the terminal.
void write_to_file(spdlog::level::level_enum level, std::string_view text,
                   spdlog::source_loc where = {});

}  // namespace kestrix::log

// Logging macros: they record the calling function and line, which both output layouts show.
#define KLOG_DEBUG(...) SPDLOG_LOGGER_CALL(::kestrix::log::logger(), spdlog::level::debug, __VA_ARGS__)
#define KLOG_INFO(...) SPDLOG_LOGGER_CALL(::kestrix::log::logger(), spdlog::level::info, __VA_ARGS__)
#define KLOG_WARNING(...) SPDLOG_LOGGER_CALL(::kestrix::log::logger(), spdlog::level::warn, __VA_ARGS__)
#define KLOG_ERROR(...) SPDLOG_LOGGER_CALL(::kestrix::log::logger(), spdlog::level::err, __VA_ARGS__)
#define KLOG_CRITICAL(...) SPDLOG_LOGGER_CALL(::kestrix::log::logger(), spdlog::level::critical, __VA_ARGS__)
// ERROR entry that carries a failure: the message, a line break, then the failure's description.
#define KLOG_EXCEPTION(exc, ...)                                                              \
  SPDLOG_LOGGER_CALL(::kestrix::log::logger(), spdlog::level::err, "{}\n{}",                  \
                     ::fmt::format(__VA_ARGS__), ::kestrix::log::describe_exception(exc))

namespace kestrix::log {
// The description of a failure for the log: its type and message.
std::string describe_exception(const std::exception& e);
}  // namespace kestrix::log
