// A moment of the local calendar, for the tests of what the program does by date and time.
#pragma once

#include <ctime>

namespace kestrix::test {

// `year`-`month`-`day` (month 1 to 12) at `hour`:`minute`:`second` local time, as the C library
// reads it: the weekday and the day of the year filled in, daylight saving time decided by the
// time zone.
std::tm local_calendar(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// The same moment as a time_t.
std::time_t local_time(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

}  // namespace kestrix::test
