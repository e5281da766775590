/*
 * Builds the texts that register a daily run with cron, systemd or the Windows Task Scheduler; it
 * starts no program and writes no file. An id hashed from the folder's path goes into the crontab
 * marker, the unit names and the task name, and is how an earlier schedule of the folder is found
 * again. Each target has its own quoting, because each expands different characters. The crontab
 * and unit texts rely on paths without line breaks, which schedule_daily_run checks beforehand.
 */
#include "app/schedule.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/desktop.h"

namespace kestrix {
namespace {

// Written by crontab_line and searched for by crontab_with_line. Changing it would leave lines
// already in users' crontabs unrecognised, and the folder would run twice.
const char kCrontabMarker[] = "# kestrix-schedule ";

// The caller makes sure that at + 1 is inside the text. `value` is written even when it exceeds
// the limit, so it counts only when the result is true.
bool two_digits(const std::string& text, std::size_t at, int limit, int* value) {
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  *value = (a - '0') * 10 + (b - '0');
  return *value <= limit;
}

// The last part of a path with / or \ separators ("" for a root).
std::string last_part(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const std::size_t slash = path.find_last_of("/\\");
  std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
  // "C:\" has become "C:" by now, and a colon can't stand in a task name.
  if (part.size() == 2 && part[1] == ':') return "";  // a drive
  return part;
}

}  // namespace

std::optional<ScheduleTime> parse_schedule_time(const std::string& text) {
  ScheduleTime time;
  // The exact length makes the fixed positions below valid, and it refuses "7:30"; "24:00" passes
  // here and fails at the limit.
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  if (!two_digits(text, 0, 23, &time.hour) || !two_digits(text, 3, 59, &time.minute)) return std::nullopt;
  return time;
}

// The hash takes the path byte by byte, so "/a" and "/a/" get different ids: scheduling and
// unscheduling need the same spelling. The multiplication is meant to wrap at 32 bits, and the
// zero padding keeps the id at 8 digits.
std::string schedule_id(const std::string& folder) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char c : folder) {
    hash ^= c;
    hash *= 16777619u;
  }
  return fmt::format("{:08x}", hash);
}

// Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and opens it
// again: it's becomes 'it'\''s'. Empty text gives '', still one word.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string crontab_line(const ScheduleTime& time, const std::string& program, const std::string& folder) {
  // Cron ends the command at an unescaped % and gives "\%" to the shell as "%"; a backslash
  // before anything else stays. Each % therefore leaves the quotes, where the character before
  // its backslash is always the closing quote, never a backslash of the path.
  const auto cron_word = [](const std::string& text) {
    std::string word;
    for (const char c : shell_quote(text)) {
      if (c == '%') {
        // /a%b, quoted as '/a%b', becomes '/a'\%'b', which the shell joins to /a%b again.
        word += "'\\%'";
      } else {
        word += c;
      }
    }
    return word;
  };
  // Cron wants the minute first: 07:30 starts with "30 7". The marker has to stay last, where the
  // shell takes it as a comment and crontab_with_line looks for it.
  return fmt::format("{} {} * * * {} --unattended --dir {} {}{}", time.minute, time.hour, cron_word(program),
                     cron_word(folder), kCrontabMarker, schedule_id(folder));
}

// The first line of the folder is replaced where it stands and further ones are dropped, so
// duplicates shrink to one. An empty `line` makes this a removal.
std::string crontab_with_line(const std::string& table, const std::string& folder, const std::string& line,
                              bool* replaced) {
  const std::string marker = kCrontabMarker + schedule_id(folder);
  std::string result;
  bool found = false;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string current = table.substr(start, end - start);
    std::string trimmed = current;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    // Only the trimmed copy is compared; other lines are copied with their trailing blanks. The
    // length test comes first so that a character before the marker exists, and that character
    // must be a blank.
    const bool ours = trimmed.size() > marker.size() && trimmed.ends_with(marker) &&
                      (trimmed[trimmed.size() - marker.size() - 1] == ' ' ||
                       trimmed[trimmed.size() - marker.size() - 1] == '\t');
    if (!ours) {
      result += current + "\n";
    } else if (!found) {
      found = true;
      if (!line.empty()) result += line + "\n";
    }
    start = end + 1;
  }
  if (!found && !line.empty()) result += line + "\n";
  if (replaced != nullptr) *replaced = found;
  return result;
}

// Each character is translated once, so added escapes are not escaped again: /a$b%c becomes
// "/a$$b%%c".
std::string systemd_quote(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '%': quoted += "%%"; break;
      case '$': quoted += "$$"; break;
      default: quoted += c;
    }
  }
  return quoted + "\"";
}

// Timer and service share this name because a timer without a Unit= setting starts the service of
// the same name.
std::string systemd_unit_name(const std::string& folder) { return "kestrix-" + schedule_id(folder); }

namespace {

// A unit's description: one line, with % written as %% (a specifier otherwise).
std::string unit_description(const std::string& folder) {
  std::string description = "kestrix daily run for ";
  for (const char c : folder) description += c == '%' ? std::string("%%") : std::string(1, c);
  return description;
}

}  // namespace

std::string systemd_service_text(const std::string& program, const std::string& folder) {
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart={} --unattended --dir {}\n",
      unit_description(folder), systemd_quote(program), systemd_quote(folder));
}

// Persistent=true makes up for a run missed while the timer was inactive, for example with the
// machine off. The [Install] section is what `systemctl enable` acts on.
std::string systemd_timer_text(const ScheduleTime& time, const std::string& folder) {
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "\n"
      "[Timer]\n"
      "OnCalendar=*-*-* {:02}:{:02}:00\n"
      "Persistent=true\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      unit_description(folder), time.hour, time.minute);
}

std::string windows_task_name(const std::string& folder) {
  std::string part;
  for (const char c : last_part(folder)) {
    // The cast keeps UTF-8 bytes above 0x7f from being negative where char is signed; they would
    // count as control characters and become _.
    const bool refused = static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
    part += refused ? '_' : c;
  }
  // The id tells apart folders with the same last part, such as D:\a\game and D:\b\game. A drive
  // root has no last part and gets the id alone.
  return part.empty() ? "kestrix-" + schedule_id(folder) : fmt::format("kestrix-{}-{}", part, schedule_id(folder));
}

std::string windows_task_arguments(const std::string& folder) {
  return "--unattended --dir " + quote_windows_argument(folder, true);
}

}  // namespace kestrix
