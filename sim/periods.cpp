#include "periods.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace kestrix::sim {

namespace {

std::string local_time(const char* format) {
  return fmt::format(fmt::runtime(format), fmt::localtime(std::time(nullptr)));
}

}  // namespace

std::string this_day() { return local_time("{:%Y%m%d}"); }
std::string this_week() { return local_time("{:%Y-week-%W}"); }
std::string this_month() { return local_time("{:%Y%m}"); }

bool PeriodSet::has(const std::string& now, const std::string& item) const {
  return period == now && items.count(item) > 0;
}

void PeriodSet::add(const std::string& now, const std::string& item) {
  if (period != now) {
    period = now;
    items.clear();
  }
  items.insert(item);
}

std::set<std::string> PeriodSet::current(const std::string& now) const {
  return period == now ? items : std::set<std::string>{};
}

}  // namespace kestrix::sim
