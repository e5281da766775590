// Usage counters in the cloud counter store: on the day's first run four counters, each kept
// for all time and for the day, go up by one on background threads. Counting never holds up or
// breaks a run: every failure of the store is logged at debug level and swallowed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "maintenance/counter_store.h"
#include "maintenance/show_usage.h"  // show_usage(): the report of these counters

namespace kestrix {

// The store's class of counter records {name, time_period, count}.
inline constexpr const char* counter_class_name = "CounterClass";
// Time-out of each request to the store, in seconds.
inline constexpr double kCounterStoreTimeoutSeconds = 10;

inline constexpr const char* global_usage_counter_name = "global_count";
inline constexpr const char* user_usage_counter_name_prefix = "user_count";
// "version/ver4.3.0 2020-11-18": the version with its release date.
const std::string& this_version_global_usage_counter_name();
// "user_count/" and the machine id.
const std::string& my_usage_counter_name();
// "version_user_usage/4.3.0".
const std::string& this_version_user_usage_prefix();
// That prefix, "/" and the machine id.
const std::string& this_version_my_usage_counter_name();

// The machine id: the network node name, "-", and the hardware address as a decimal number
// (when no address can be read, a number made from the node name, with the multicast bit set as
// for any address that names no adapter).
std::string get_uuid();

// "all" and the day the program started (eight digits); fixed by init_usage_count at start-up.
const std::vector<std::string>& time_periods();
// The report's heads of those periods.
inline constexpr std::array<const char*, 2> time_periods_desc = {"累积", "今日"};

// Sets up the counters at start-up: fixes the names and the periods by the day of `start`, so a
// run that goes past midnight still counts and reports under the day it started on, and makes
// the store's client from the deployment settings (no client when counter_service_host is empty:
// every lookup then fails and is logged at debug level). The first use of the counters does it
// (with the time of that use) when start-up didn't.
void init_usage_count(std::time_t start = std::time(nullptr));
// The store's client in use (null when the deployment names no store).
std::shared_ptr<const CounterStore> counter_store();
// Replaces the store's client (tests); threads already running keep the one they took.
void set_counter_store(std::shared_ptr<const CounterStore> store);

// Starts increase_counter_sync on a background thread that the process doesn't wait for.
void increase_counter(const std::string& name);
// Waits up to `limit` for the counter threads still running; true when none is left. The
// program ends at once (without running static destructors) when this returns false, so a
// counter thread never uses what the ending process tears down.
bool wait_for_counter_threads(std::chrono::milliseconds limit);
// Adds one, on the store, to the counter's record of every period ("all" first); failures are
// logged at debug level and end the increase.
void increase_counter_sync(const std::string& name);

// The counter's records of every period, in the order of time_periods(); missing records are
// created with count 0. Throws on any failure of the store.
std::vector<Json> get_counters(const std::string& name);
// The record of one period, created with count 0 when there is none. Throws on any failure.
Json get_counter(const std::string& name, const std::string& time_period);
// The record's count: 0 when there is no record, it has no count, or the lookup fails (logged
// at debug level). Only reads: a record that isn't there is not created, so looking a counter
// up (as the usage report does for every past day) writes nothing to the store.
std::int64_t get_count(const std::string& name, const std::string& time_period);
// How many records of the period that were counted (count above 0) have a name beginning with
// `name_start_with`; 0 when the lookup fails (logged at debug level).
std::int64_t get_record_count_name_start_with(const std::string& name_start_with,
                                              const std::string& time_period);

// The same two lookups without the fallback: they throw on any failure of the store.
std::int64_t fetch_count(const std::string& name, const std::string& time_period);
std::int64_t fetch_record_count_name_start_with(const std::string& name_start_with,
                                                const std::string& time_period);

}  // namespace kestrix
