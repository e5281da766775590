#include "core/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <typeinfo>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "core/desktop.h"
#include "core/util.h"

namespace kestrix::log {

namespace {

// The process name that the log file's name carries.
constexpr const char* kProcessName = "MainProcess";

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

// Local time with milliseconds: "2020-11-18 09:05:03,042".
class TimeFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const auto since_epoch = msg.time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
    const std::tm tm = spdlog::details::os::localtime(static_cast<std::time_t>(seconds.count()));
    fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03}",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec, millis);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<TimeFlag>();
  }
};

// The level's name in five columns, cut to five characters.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    append(dest, name(msg.level));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }

 private:
  static std::string_view name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace: return "TRACE";
      case spdlog::level::debug: return "DEBUG";
      case spdlog::level::info: return "INFO ";
      case spdlog::level::warn: return "WARNI";
      case spdlog::level::err: return "ERROR";
      case spdlog::level::critical: return "CRITI";
      default: return "NOTSE";
    }
  }
};

// The level's colour code.
class LevelColorFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    append(dest, color(level_name(msg.level)));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelColorFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
      case spdlog::level::debug: return "DEBUG";
      case spdlog::level::info: return "INFO";
      case spdlog::level::warn: return "WARNING";
      case spdlog::level::err: return "ERROR";
      default: return "CRITICAL";
    }
  }
};

// The name of the function that logged.
class FunctionFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    if (msg.source.funcname != nullptr) append(dest, msg.source.funcname);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<FunctionFlag>();
  }
};

// The source line that logged, left-aligned in `width` columns (0: as it is).
class LineFlag : public spdlog::custom_flag_formatter {
 public:
  explicit LineFlag(int width) : width_(width) {}
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    fmt::format_to(std::back_inserter(dest), "{:<{}}", msg.source.line, width_);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LineFlag>(width_);
  }

 private:
  int width_;
};

// The reset code, unless the line so far already ends with it.
class ResetFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view line(dest.data(), dest.size());
    if (!line.ends_with(kColorReset)) append(dest, kColorReset);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<ResetFlag>();
  }
};

std::unique_ptr<spdlog::pattern_formatter> make_formatter(const std::string& pattern,
                                                          int line_width) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<TimeFlag>('K');
  formatter->add_flag<LevelFlag>('W');
  formatter->add_flag<LevelColorFlag>('y');
  formatter->add_flag<FunctionFlag>('Q');
  formatter->add_flag<LineFlag>('j', line_width);
  formatter->add_flag<ResetFlag>('U');
  formatter->set_pattern(pattern);
  return formatter;
}

// The logger and its outputs. Kept for the whole process and never destroyed, so that
// background threads still running at exit can log safely.
struct State {
  std::mutex init_mutex;
  std::shared_ptr<spdlog::sinks::sink> console;
  std::atomic<std::shared_ptr<spdlog::logger>> current;
  std::atomic<std::shared_ptr<spdlog::sinks::sink>> file;
  std::string file_path;

  State() {
    enable_console_colors();
    console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(make_console_formatter());
    console->set_level(spdlog::level::info);
    auto console_only = std::make_shared<spdlog::logger>(kLoggerName, console);
    console_only->set_level(spdlog::level::debug);
    current.store(std::move(console_only));
  }
};

State& state() {
  static State* const instance = new State;
  return *instance;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_file_formatter() {
  return make_formatter("%K [%n] %Q:%j %W: %v", 0);
}

std::unique_ptr<spdlog::formatter> make_console_formatter() {
  return make_formatter("\033[35m%K \033[35m[%n] \033[35m%Q:%j %y%W: %v%U", 3);
}

std::string log_file_name(const std::string& dir, std::time_t start_time) {
  const std::tm tm = spdlog::details::os::localtime(start_time);
  return fmt::format("{0}/{1}_{2}_{3:%Y_%m_%d_%H_%M_%S}.log", dir, kLoggerName, kProcessName, tm);
}

void init(const std::string& dir) {
  enable_console_colors();
  State& s = state();
  std::lock_guard lock(s.init_mutex);

  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::shared_ptr<spdlog::sinks::sink> file;
  if (!error) {
    try {
      const std::string path = log_file_name(dir, std::time(nullptr));
      file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
      s.file_path = path;
    } catch (const spdlog::spdlog_ex&) {
      file.reset();
    }
  }
  if (!file) {
    std::fputs("创建日志目录logs失败，请确认是否限制了基础的运行权限\n", stdout);
    std::fflush(stdout);
    std::exit(-1);
  }
  file->set_formatter(make_file_formatter());
  file->set_level(spdlog::level::debug);

  auto both = std::make_shared<spdlog::logger>(kLoggerName,
                                               spdlog::sinks_init_list{file, s.console});
  both->set_level(spdlog::level::debug);
  // Every entry reaches the file at once, so nothing is lost when the process ends abruptly.
  both->flush_on(spdlog::level::debug);
  s.file.store(file);
  s.current.store(std::move(both));
}

void write_to_file(spdlog::level::level_enum level, std::string_view text,
                   spdlog::source_loc where) {
  const auto file = state().file.load();
  if (!file || !file->should_log(level)) return;
  file->log(spdlog::details::log_msg(where, kLoggerName, level, text));
  file->flush();
}

std::shared_ptr<spdlog::logger> logger() { return state().current.load(); }

void set_console_level(spdlog::level::level_enum level) { state().console->set_level(level); }

const std::string& log_file_path() { return state().file_path; }

std::string describe_exception(const std::exception& e) {
  const char* mangled = typeid(e).name();
  std::string type = mangled;
#if defined(__GNUG__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) type = demangled;
  std::free(demangled);
#endif
  return fmt::format("{}: {}", type, e.what());
}

}  // namespace kestrix::log
