// Usage counters in the cloud counter store, counted on the first run of each day, and the
// usage report.
#pragma once

#include <string>

namespace kestrix {

inline constexpr const char* global_usage_counter_name = "global_count";
std::string this_version_global_usage_counter_name();
std::string my_usage_counter_name();
std::string this_version_my_usage_counter_name();

// Adds one to the counter on a background thread; failures are only logged at debug level.
void increase_counter(const std::string& name);

// Prints the usage report of the last fourteen days.
void show_usage();

}  // namespace kestrix
