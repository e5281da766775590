// The usage report: the counters of this machine, this version and all versions, and the number
// of active machines, for all time, today and each of the fourteen days before, as a table.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace kestrix {

// The report's column heads: "计数对象", "累积", "今日" and the fourteen past days, yesterday
// first, counted back from `now`.
std::vector<std::string> usage_report_heads(std::time_t now);

// Prints the report at info level. Every value is looked up on the store, one after another;
// once the store can't be reached (a transport failure or time-out), the remaining cells read 0
// without asking it again, so an unreachable store holds the report up for one time-out at most.
void show_usage();

}  // namespace kestrix
