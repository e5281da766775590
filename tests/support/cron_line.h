// A crontab line as cron reads it, for the tests of the daily schedule.
#pragma once

#include <optional>
#include <string>

namespace kestrix::test {

struct CronLine {
  std::string time;     // the five time fields, as written
  std::string command;  // what cron hands to /bin/sh
};

// The line's time fields and its command: the command ends at the first % not escaped by a
// backslash, and "\%" becomes "%". Nothing when the line has fewer than six fields.
std::optional<CronLine> read_cron_line(const std::string& line);

}  // namespace kestrix::test
