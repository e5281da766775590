/*
 * Splits a crontab line at single spaces into five time fields and a command, then undoes cron's
 * escaping of percent signs.
 */
#include "support/cron_line.h"

namespace kestrix::test {

std::optional<CronLine> read_cron_line(const std::string& line) {
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = line.find(' ', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  CronLine out{line.substr(0, at - 1), ""};
  bool escaped = false;
  for (std::size_t i = at; i < line.size(); ++i) {
    const char c = line[i];
    if (escaped) {
      // The backslash was already added and goes only before a percent sign: a\%b becomes a%b, but
      // a\nb stays as it is.
      if (c == '%') out.command.pop_back();
      out.command += c;
      escaped = false;
      continue;
    }
    if (c == '%') break;
    if (c == '\\') escaped = true;
    out.command += c;
  }
  return out;
}

}  // namespace kestrix::test
