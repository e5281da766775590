#include "support/local_time.h"

namespace kestrix::test {

std::tm local_calendar(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  std::mktime(&t);
  return t;
}

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = local_calendar(year, month, day, hour, minute, second);
  return std::mktime(&t);
}

}  // namespace kestrix::test
