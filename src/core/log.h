// The process-wide logger "kestrix": every entry from DEBUG up goes to the per-run file in
// logs/, and from the configured level up to a coloured console on standard error. spdlog does
// the writing inside log.cpp; this header carries only {fmt}'s core, so that the many files that
// log do not each compile the logging library.
//
// Every message is cleaned before either output sees it: the run's secrets (add_secret) are masked
// wherever they stand, and control characters are escaped except the line breaks and colour codes
// that the program lays its own output out with. Text from outside (a reply, a configuration
// value, a file name) goes into a message through outside(), which escapes its line breaks and
// colour codes too, so that it can neither forge a log line nor drive the terminal.
#pragma once

#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

namespace kestrix::log {

// The logger's name, also the first part of the log file's name.
inline constexpr const char* kLoggerName = "kestrix";

// Severity of an entry, lowest first.
enum class Level { debug, info, warning, error, critical };

// "debug", "info", "warning", "error", "critical".
std::string_view level_name(Level level);

// Where an entry was logged. `function` is the compiler's full name of the enclosing function;
// the layouts show the nearest named function of it (see function_name).
struct Place {
  const char* file = "";
  int line = 0;
  const char* function = "";  // a literal or __PRETTY_FUNCTION__: it never moves nor changes
};

// Creates `dir` (with parents) and the logger with its two outputs. The folder is the owner's only
// (0700 on POSIX, a DACL of the user alone on Windows when the program creates it) and so is the
// log file (0600), since the log names QQ numbers and tokens. When the directory can't be made,
// prints the failure message to standard output and ends the process with status -1.
void init(const std::string& dir = "logs");

// Sets the level of the console output only; the file keeps DEBUG.
void set_console_level(Level level);

// Path of this run's log file ("" before init()).
const std::string& log_file_path();

// "logs/kestrix_MainProcess_2020_11_18_09_05_03.log" for the given directory and local time.
std::string log_file_name(const std::string& dir, std::time_t start_time);

// The bare name of the function that a compiler's full function name denotes, as the layouts
// show it: "init" for "void kestrix::log::init(const std::string&)", and for a lambda the
// function that encloses it ("run" for "kestrix::run(Config&)::<lambda()>"), so that no entry
// is placed in "operator()". A bare name is returned as it is.
std::string_view function_name(std::string_view compiler_name);

// One entry as the outputs and the listeners see it. `function` is already the bare name.
struct Entry {
  Level level = Level::info;
  std::string_view text;
  std::string_view function;
  int line = 0;
  std::time_t time = 0;  // seconds since the epoch
  int milliseconds = 0;
};

// The line layouts of the two outputs, each ending with "\n". File:
// "2020-11-18 09:05:03,042 [kestrix] main:12 WARNI: text". Console: the same fields with colour
// codes (purple time, name and place, the level in its colour) and the line number in three
// columns, ending with the reset code.
enum class Layout { file, console };
std::string format_line(Layout layout, const Entry& entry);

// Adds a secret of this run (a skey, a password, a token, a key) that every later entry masks
// wherever it carries it, as mask_secret shows it. Values too short to mask safely are ignored.
void add_secret(std::string_view value);

// Text from outside for a message: every control character escaped, line breaks and colour codes
// included ("\n", "\x1b").
std::string outside(std::string_view text);

// A message as the outputs write it: secrets masked, control characters escaped but for the
// program's own line breaks and colour codes.
std::string clean_message(std::string_view text);

// Writes out whatever the outputs still hold (before the process ends without unwinding).
void flush();

// Writes one entry to every output that takes its level.
void write(Level level, const Place& where, std::string_view text);

// Writes one entry to the log file only (nothing before init()), for things that the console
// already shows in a form of their own, such as a message box drawn in the terminal.
void write_to_file(Level level, std::string_view text, const Place& where = {});

// Receives every entry from DEBUG up while added, from whichever thread logs it (one at a time);
// the tests read the log through it.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void receive(const Entry& entry) = 0;
};
void add_listener(Listener& listener);
void remove_listener(Listener& listener);

// The description of a failure for the log: its type and message.
std::string describe_exception(const std::exception& e);

namespace detail {

// A single argument is the text itself, braces and all.
template <typename T>
void log_text(Level level, const Place& where, const T& text) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    write(level, where, std::string_view(text));
  } else {
    write(level, where, fmt::format("{}", text));
  }
}

template <typename First, typename... Rest>
void log_text(Level level, const Place& where, fmt::format_string<First, Rest...> format,
              First&& first, Rest&&... rest) {
  write(level, where, fmt::vformat(format, fmt::make_format_args(first, rest...)));
}

template <typename... Args>
void log_exception(const Place& where, const std::exception& e, fmt::format_string<Args...> format,
                   Args&&... args) {
  write(Level::error, where,
        fmt::vformat(format, fmt::make_format_args(args...)) + "\n" + describe_exception(e));
}

}  // namespace detail
}  // namespace kestrix::log

#if defined(__GNUC__)
#define KLOG_PLACE_ ::kestrix::log::Place{__FILE__, __LINE__, __PRETTY_FUNCTION__}
#else
#define KLOG_PLACE_ ::kestrix::log::Place{__FILE__, __LINE__, __func__}
#endif

// Logging macros: a {fmt} format string checked at compile time and its arguments (a single
// argument is logged as it is). They record the calling function and line, which both output
// layouts show.
#define KLOG_AT(level, ...) ::kestrix::log::detail::log_text(level, KLOG_PLACE_, __VA_ARGS__)
#define KLOG_DEBUG(...) KLOG_AT(::kestrix::log::Level::debug, __VA_ARGS__)
#define KLOG_INFO(...) KLOG_AT(::kestrix::log::Level::info, __VA_ARGS__)
#define KLOG_WARNING(...) KLOG_AT(::kestrix::log::Level::warning, __VA_ARGS__)
#define KLOG_ERROR(...) KLOG_AT(::kestrix::log::Level::error, __VA_ARGS__)
#define KLOG_CRITICAL(...) KLOG_AT(::kestrix::log::Level::critical, __VA_ARGS__)
// ERROR entry that carries a failure: the message, a line break, then the failure's description.
#define KLOG_EXCEPTION(exc, ...) ::kestrix::log::detail::log_exception(KLOG_PLACE_, exc, __VA_ARGS__)
