#include "maintenance/usage_count.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/db.h"
#include "config/deployment.h"
#include "config/version.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/machine_id.h"
#include "core/process.h"

namespace kestrix {

namespace {

// What is fixed when the program starts: the counter names and the periods.
struct UsageNames {
  std::string this_version_global;
  std::string my;
  std::string this_version_user_prefix;
  std::string this_version_my;
  std::vector<std::string> periods;
};

// With version 4.3.0 the user prefix is "version_user_usage/4.3.0", and this machine's own counter
// is that prefix, a slash and the uuid. Sharing the prefix is what lets a search by prefix count
// the machines.
const UsageNames* make_names(std::time_t start) {
  const std::string uuid = get_uuid();
  auto* n = new UsageNames;
  n->this_version_global = fmt::format("version/ver{} {}", now_version, ver_time);
  n->my = fmt::format("{}/{}", user_usage_counter_name_prefix, uuid);
  n->this_version_user_prefix = fmt::format("version_user_usage/{}", now_version);
  n->this_version_my = fmt::format("{}/{}", n->this_version_user_prefix, uuid);
  // The day is fixed here, so a run that passes midnight keeps counting under its starting day
  // until init_usage_count is called again.
  n->periods = {"all", get_today(start)};
  return n;
}

// The names in use. Never destroyed, nor are those they replace: counter threads may still
// read them while the process ends.
std::atomic<const UsageNames*>& current_names() {
  static std::atomic<const UsageNames*> instance{nullptr};
  return instance;
}

// Names replaced by init_usage_count, kept reachable (and never freed) for the same reason.
void retire(const UsageNames* replaced) {
  static std::mutex* const mutex = new std::mutex;
  static std::vector<const UsageNames*>* const retired = new std::vector<const UsageNames*>;
  std::lock_guard lock(*mutex);
  retired->push_back(replaced);
}

// References into the result stay valid after init_usage_count, because replaced names are retired
// and not deleted.
const UsageNames& names() {
  if (const UsageNames* n = current_names().load()) return *n;
  const UsageNames* made = make_names(std::time(nullptr));
  const UsageNames* expected = nullptr;
  // Several threads may get here at once and each build a set. One exchange succeeds; a loser
  // deletes its own set, which nobody else has seen, and takes the winner's, which the failed
  // exchange has stored in `expected`.
  if (current_names().compare_exchange_strong(expected, made)) return *made;
  delete made;  // another thread was first
  return *expected;
}

struct StoreSlot {
  std::mutex mutex;
  // Tells "not looked up yet" from "no store configured", since `store` is null in both cases.
  bool set_up = false;
  std::shared_ptr<const CounterStore> store;
};

// The client for the deployment's store; none when it names no store.
std::shared_ptr<const CounterStore> store_from_deployment() {
  const DeploymentConfig& settings = deployment();
  if (settings.counter_service_host.empty()) return nullptr;
  return std::make_shared<const CounterStore>(CounterStoreSettings{
      settings.counter_service_host, settings.counter_app_id, settings.counter_app_key,
      kCounterStoreTimeoutSeconds});
}

// How many counter threads are still running, for the wait at the end of the program.
struct RunningThreads {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
};

// Allocated and never destroyed, because a detached thread may still lock the mutex or notify
// while the program's static objects are being torn down.
RunningThreads& running_threads() {
  static RunningThreads* const instance = new RunningThreads;
  return *instance;
}

StoreSlot& store_slot() {
  static StoreSlot* const instance = new StoreSlot;
  return *instance;
}

// The store's client, failing when none is set up.
std::shared_ptr<const CounterStore> require_store() {
  auto store = counter_store();
  if (!store) throw CounterStoreError("no counter store is set up");
  return store;
}

Json equals_condition(const std::string& name, const std::string& time_period) {
  return {{"name", name}, {"time_period", time_period}};
}

// 64-bit FNV-1a, with the product wrapping modulo 2^64. The same text gives the same number in
// every run, which std::hash doesn't promise and the machine's name in the counters depends on.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

const std::string& this_version_global_usage_counter_name() { return names().this_version_global; }
const std::string& my_usage_counter_name() { return names().my; }
const std::string& this_version_user_usage_prefix() { return names().this_version_user_prefix; }
const std::string& this_version_my_usage_counter_name() { return names().this_version_my; }
const std::vector<std::string>& time_periods() { return names().periods; }

std::string get_uuid() {
  const std::string node = machine_node_name();
  constexpr std::uint64_t kMulticastBit = 1ULL << 40;
  // Without a readable adapter the address is the host name's hash cut to 48 bits. Bit 40 is the
  // lowest bit of the first octet, which marks multicast, so the made-up value can't equal an
  // adapter's ordinary unicast address. The result is printed in decimal: 00:00:00:00:01:00 would
  // end the name with 256.
  const std::uint64_t address =
      hardware_address().value_or((fnv1a(node) & 0xFFFFFFFFFFFFULL) | kMulticastBit);
  return fmt::format("{}-{}", node, address);
}

void init_usage_count(std::time_t start) {
  const UsageNames* n = make_names(start);
  if (const UsageNames* replaced = current_names().exchange(n)) retire(replaced);
  KLOG_DEBUG("使用统计的计数周期为{}", fmt::join(n->periods, ", "));
  set_counter_store(store_from_deployment());
}

std::shared_ptr<const CounterStore> counter_store() {
  StoreSlot& slot = store_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.set_up) {
    slot.store = store_from_deployment();
    slot.set_up = true;
  }
  return slot.store;
}

// Passing null also counts as set up: it turns the store off, and counter_store won't go back to
// the deployment settings. Requests under way keep the old client alive through their own
// shared_ptr.
void set_counter_store(std::shared_ptr<const CounterStore> store) {
  StoreSlot& slot = store_slot();
  std::lock_guard lock(slot.mutex);
  slot.store = std::move(store);
  slot.set_up = true;
}

void increase_counter(const std::string& name) {
  RunningThreads& running = running_threads();
  {
    std::lock_guard lock(running.mutex);
    ++running.count;
  }
  try {
    std::thread([name, &running] {
      increase_counter_sync(name);
      http::release_thread_state();
      return_freed_memory();
      std::lock_guard lock(running.mutex);
      --running.count;
      running.done.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(running.mutex);
      --running.count;
    }
    KLOG_DEBUG("increase_counter {} failedexc_info={}", name, e.what());
  }
}

// True once no counter thread is left, false when the limit passes first; threads still running
// are not stopped.
bool wait_for_counter_threads(std::chrono::milliseconds limit) {
  RunningThreads& running = running_threads();
  std::unique_lock lock(running.mutex);
  return running.done.wait_for(lock, limit, [&running] { return running.count == 0; });
}

// Must not throw: an exception leaving the thread started by increase_counter would terminate the
// program.
void increase_counter_sync(const std::string& name) {
  try {
    KLOG_DEBUG("update counter {}", name);
    const auto store = require_store();
    // All records are found or created before the first increment, so a failed lookup raises no
    // counter. A failure between increments leaves "all" raised and the day's counter not.
    for (const Json& counter : get_counters(name)) {
      store->increment(counter_class_name, counter.at("objectId").get<std::string>(), "count", 1);
    }
  } catch (const std::exception& e) {
    KLOG_DEBUG("increase_counter {} failedexc_info={}", name, e.what());
  }
}

std::vector<Json> get_counters(const std::string& name) {
  std::vector<Json> counters;
  for (const std::string& period : time_periods()) counters.push_back(get_counter(name, period));
  return counters;
}

Json get_counter(const std::string& name, const std::string& time_period) {
  const auto store = require_store();
  const Json found = store->find(counter_class_name, equals_condition(name, time_period));
  if (!found.empty()) return found.front();
  // Starts at 0 because only the increment counts a use. If that increment fails, the record
  // remains with count 0.
  return store->create(counter_class_name, {{"name", name}, {"time_period", time_period}, {"count", 0}});
}

// Unlike get_counter this creates nothing: a missing record, or one without a numeric count, reads
// as 0. A fractional number is cut toward zero.
std::int64_t fetch_count(const std::string& name, const std::string& time_period) {
  const Json found = require_store()->find(counter_class_name, equals_condition(name, time_period));
  if (found.empty() || !found.front().is_object()) return 0;
  const Json& counter = found.front();
  const auto count = counter.find("count");
  if (count == counter.end() || !count->is_number()) return 0;
  return count->is_number_integer() ? count->get<std::int64_t>()
                                    : static_cast<std::int64_t>(count->get<double>());
}

std::int64_t fetch_record_count_name_start_with(const std::string& name_start_with,
                                                const std::string& time_period) {
  // Only records that were counted: a lookup by an older version left records with count 0.
  const Json where = {{"name", starts_with_condition(name_start_with)},
                      {"time_period", time_period},
                      {"count", {{"$gt", 0}}}};
  return require_store()->count(counter_class_name, where);
}

std::int64_t get_count(const std::string& name, const std::string& time_period) {
  try {
    return fetch_count(name, time_period);
  } catch (const std::exception& e) {
    KLOG_DEBUG("get_count failed name={}, time_period={} e={}", name, time_period, e.what());
    return 0;
  }
}

std::int64_t get_record_count_name_start_with(const std::string& name_start_with,
                                              const std::string& time_period) {
  // For callers that only want a number. The usage report calls the fetch functions instead, as it
  // has to see a transport error to stop asking.
  try {
    return fetch_record_count_name_start_with(name_start_with, time_period);
  } catch (const std::exception& e) {
    KLOG_DEBUG("get_record_count_name_start_with failed name_start_with={}, time_period={} e={}",
               name_start_with, time_period, e.what());
    return 0;
  }
}

}  // namespace kestrix
