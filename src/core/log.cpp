#include "core/log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "core/desktop.h"
#include "core/files.h"
#include "core/redact.h"
#include "core/text.h"
#include "core/util.h"

namespace kestrix::log {

namespace {

// The process name that the log file's name carries.
constexpr const char* kProcessName = "MainProcess";

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warning: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::critical: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warning;
    case spdlog::level::err: return Level::error;
    default: return Level::critical;
  }
}

// The level's name in five columns, cut to five characters.
std::string_view column_name(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO ";
    case Level::warning: return "WARNI";
    case Level::error: return "ERROR";
    case Level::critical: return "CRITI";
  }
  return "NOTSE";
}

// The level's name as color() knows it.
std::string_view colour_name(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
    case Level::critical: return "CRITICAL";
  }
  return "CRITICAL";
}

// Local time with milliseconds: "2020-11-18 09:05:03,042".
// "2020-11-18 09:05:03" of a second. Every entry is laid out once per output, and many fall in
// the same second: the local time of the last second asked for is kept, on each thread.
std::string_view second_text(std::time_t time) {
  thread_local bool known = false;
  thread_local std::time_t second = 0;
  thread_local char text[48];
  thread_local std::size_t size = 0;
  if (!known || time != second) {
    const std::tm tm = spdlog::details::os::localtime(time);
    const auto end = fmt::format_to_n(text, sizeof text, "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900,
                                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    size = std::min(end.size, sizeof text);
    second = time;
    known = true;
  }
  return {text, size};
}

// Appends a number as {fmt} writes it with the given width: zeros in front, or blanks after.
void append_number(std::string& out, int number, std::size_t width, char fill) {
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  const auto count = static_cast<std::size_t>(end - digits);
  if (fill == '0' && number >= 0 && count < width) out.append(width - count, '0');
  out.append(digits, count);
  if (fill == ' ' && count < width) out.append(width - count, ' ');
}

void append_time(std::string& out, std::time_t time, int milliseconds) {
  out.append(second_text(time));
  out += ',';
  if (milliseconds >= 0) {
    append_number(out, milliseconds, 3, '0');
  } else {
    fmt::format_to(std::back_inserter(out), "{:03}", milliseconds);
  }
}

// function_name of a call site's compiler name. A name is a string of the program's own that
// stays in place, and each line is laid out once per output: the names last seen are kept by
// address, on each thread.
std::string_view function_name_of(const char* compiler_name) {
  if (compiler_name == nullptr) return "";
  struct Known {
    const char* name = nullptr;
    std::string_view function;
  };
  thread_local std::array<Known, 64> known;
  Known& slot = known[(reinterpret_cast<std::uintptr_t>(compiler_name) >> 4) % known.size()];
  if (slot.name != compiler_name) slot = {compiler_name, function_name(compiler_name)};
  return slot.function;
}

Entry entry_of(const spdlog::details::log_msg& msg) {
  const auto since_epoch = msg.time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds);
  Entry entry;
  entry.level = from_spdlog(msg.level);
  entry.text = std::string_view(msg.payload.data(), msg.payload.size());
  entry.function = function_name_of(msg.source.funcname);
  entry.line = msg.source.line;
  entry.time = static_cast<std::time_t>(seconds.count());
  entry.milliseconds = static_cast<int>(millis.count());
  return entry;
}

// Lays an entry out as format_line does.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(Layout layout) : layout_(layout) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line = format_line(layout_, entry_of(msg));
    if (layout_ == Layout::console && !console_colours_on(stderr)) {
      line = without_colour_codes(line);
    }
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(layout_);
  }

 private:
  Layout layout_;
};

// Hands every entry to the listeners added at the time, under the sink's lock.
class ListenerSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void add(Listener& listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(&listener);
  }
  void remove(Listener& listener) {
    std::lock_guard lock(mutex_);
    std::erase(listeners_, &listener);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (listeners_.empty()) return;
    const Entry entry = entry_of(msg);
    for (Listener* listener : listeners_) listener->receive(entry);
  }
  void flush_() override {}

 private:
  std::vector<Listener*> listeners_;
};

// A shared value that threads read while another replaces it. Not std::atomic<std::shared_ptr>:
// the C++ library of g++ 12 releases that one's lock after a read with a relaxed order, so a
// read is not ordered before the next replacement (ThreadSanitizer reports it, rightly). A read
// here is a lock, a copy and an unlock; a replaced value is released outside the lock.
template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

// The logger and its outputs. Kept for the whole process and never destroyed, so that
// background threads still running at exit can log safely.
struct State {
  std::mutex init_mutex;
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<ListenerSink> listeners = std::make_shared<ListenerSink>();
  SharedSlot<spdlog::logger> current;
  SharedSlot<spdlog::sinks::sink> file;
  std::string file_path;
  // The run's secrets; replaced whole when one is added, so writers hold its lock only for a copy.
  std::mutex secrets_mutex;
  SharedSlot<const Redactor> secrets{std::make_shared<const Redactor>()};

  State() {
    enable_console_colors();
    console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(std::make_unique<LineFormatter>(Layout::console));
    console->set_level(spdlog::level::info);
    auto console_only =
        std::make_shared<spdlog::logger>(kLoggerName, spdlog::sinks_init_list{console, listeners});
    console_only->set_level(spdlog::level::debug);
    current.store(std::move(console_only));
  }
};

State& state() {
  static State* const instance = new State;
  return *instance;
}

// The end of the template arguments that end at `end` (exclusive), walking back over nested ones.
std::size_t skip_template_arguments(std::string_view name, std::size_t end) {
  int depth = 0;
  while (end > 0) {
    const char c = name[--end];
    if (c == '>') ++depth;
    if (c == '<' && --depth == 0) return end;
  }
  return end;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
    case Level::critical: return "critical";
  }
  return "info";
}

// g++ names a lambda "<enclosing function>::<lambda(params)>" (nested ones add further
// "::<lambda...>"), and a function "<return type> <scope>::<name>(<params>) <qualifiers>",
// templates with a trailing " [with T = ...]".
std::string_view function_name(std::string_view name) {
  if (const auto lambda = name.find("::<lambda"); lambda != std::string_view::npos) {
    name = name.substr(0, lambda);
  }
  if (const auto with = name.find(" [with "); with != std::string_view::npos) {
    name = name.substr(0, with);
  }
  const auto close = name.rfind(')');
  if (close == std::string_view::npos) return name;
  // The parameter list is the last parenthesised group; the name stands before it.
  std::size_t open = close;
  for (int depth = 0;; --open) {
    if (name[open] == ')') ++depth;
    if (name[open] == '(' && --depth == 0) break;
    if (open == 0) return name;
  }
  std::size_t end = open;
  if (end > 0 && name[end - 1] == '>') end = skip_template_arguments(name, end);
  std::size_t begin = end;
  while (begin > 0 && name[begin - 1] != ':' && name[begin - 1] != ' ' && name[begin - 1] != '*' &&
         name[begin - 1] != '&') {
    --begin;
  }
  return begin < end ? name.substr(begin, end - begin) : name;
}

std::string format_line(Layout layout, const Entry& entry) {
  // Put together piece by piece: one entry's line is laid out for each output, so this runs for
  // every line the program writes.
  constexpr std::string_view kPurple = "\033[35m";
  const std::string_view logger(kLoggerName);
  std::string line;
  line.reserve(entry.text.size() + entry.function.size() + 96);
  if (layout == Layout::file) {
    append_time(line, entry.time, entry.milliseconds);
    line.append(" [").append(logger).append("] ").append(entry.function).append(":");
    append_number(line, entry.line, 0, ' ');
    line.append(" ").append(column_name(entry.level)).append(": ").append(entry.text).append("\n");
    return line;
  }
  line.append(kPurple);
  append_time(line, entry.time, entry.milliseconds);
  line.append(" ").append(kPurple).append("[").append(logger).append("] ").append(kPurple);
  line.append(entry.function).append(":");
  append_number(line, entry.line, 3, ' ');
  line.append(" ").append(color(colour_name(entry.level))).append(column_name(entry.level)).append(": ");
  line.append(entry.text);
  if (!std::string_view(line).ends_with(kColorReset)) line += kColorReset;
  line += '\n';
  return line;
}

std::string log_file_name(const std::string& dir, std::time_t start_time) {
  const std::tm tm = spdlog::details::os::localtime(start_time);
  return fmt::format("{0}/{1}_{2}_{3:%Y_%m_%d_%H_%M_%S}.log", dir, kLoggerName, kProcessName, tm);
}

void init(const std::string& dir) {
  enable_console_colors();
  State& s = state();
  std::lock_guard lock(s.init_mutex);

  std::shared_ptr<spdlog::sinks::sink> file;
  try {
    make_owner_only_directory(dir);
    const std::string path = log_file_name(dir, std::time(nullptr));
    // Made owner-only first; the sink then appends to it.
    create_owner_only_file(path);
    file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
    s.file_path = path;
  } catch (const spdlog::spdlog_ex&) {
    file.reset();
  } catch (const std::exception&) {
    file.reset();
  }
  if (!file) {
    std::fputs("创建日志目录logs失败，请确认是否限制了基础的运行权限\n", stdout);
    std::fflush(stdout);
    std::exit(-1);
  }
  file->set_formatter(std::make_unique<LineFormatter>(Layout::file));
  file->set_level(spdlog::level::debug);

  auto all = std::make_shared<spdlog::logger>(
      kLoggerName, spdlog::sinks_init_list{file, s.console, s.listeners});
  all->set_level(spdlog::level::debug);
  // Every entry reaches the file at once, so nothing is lost when the process ends abruptly.
  all->flush_on(spdlog::level::debug);
  s.file.store(file);
  s.current.store(std::move(all));
}

void add_secret(std::string_view value) {
  State& s = state();
  std::lock_guard lock(s.secrets_mutex);
  auto grown = std::make_shared<Redactor>(*s.secrets.load());
  const std::size_t before = grown->size();
  grown->add(value);
  if (grown->size() != before) s.secrets.store(std::move(grown));
}

std::string outside(std::string_view text) { return escape_controls(text, ControlEscape::all); }

std::string clean_message(std::string_view text) {
  return escape_controls(state().secrets.load()->redact_values(text), ControlEscape::keep_layout);
}

void write(Level level, const Place& where, std::string_view text) {
  const std::string clean = clean_message(text);
  state().current.load()->log(spdlog::source_loc{where.file, where.line, where.function},
                              to_spdlog(level), spdlog::string_view_t(clean.data(), clean.size()));
}

void write_to_file(Level level, std::string_view text, const Place& where) {
  const auto file = state().file.load();
  if (!file || !file->should_log(to_spdlog(level))) return;
  const std::string clean = clean_message(text);
  file->log(spdlog::details::log_msg(spdlog::source_loc{where.file, where.line, where.function},
                                     kLoggerName, to_spdlog(level),
                                     spdlog::string_view_t(clean.data(), clean.size())));
  file->flush();
}

void flush() { state().current.load()->flush(); }

void set_console_level(Level level) { state().console->set_level(to_spdlog(level)); }

const std::string& log_file_path() { return state().file_path; }

void add_listener(Listener& listener) { state().listeners->add(listener); }

void remove_listener(Listener& listener) { state().listeners->remove(listener); }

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
