// Periods of local time that the services count things in (a day, a week "%Y-week-%W", a month),
// and a set of things taken in one period that reads as empty once the period is over.
#pragma once

#include <set>
#include <string>

namespace kestrix::sim {

// Local period keys.
std::string this_day();    // YYYYMMDD
std::string this_week();   // %Y-week-%W
std::string this_month();  // YYYYMM

// Things taken in one period (flow ids, gift groups, QQ numbers visited, ...).
struct PeriodSet {
  std::string period;           // the key of the period the items belong to
  std::set<std::string> items;

  bool has(const std::string& now, const std::string& item) const;
  void add(const std::string& now, const std::string& item);
  // The items when `now` is the set's period, else nothing.
  std::set<std::string> current(const std::string& now) const;
};

}  // namespace kestrix::sim
