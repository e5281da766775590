// Usage counters against a small counter store on loopback that speaks the store's REST
// interface and records what the client sends: names and periods, lookups that create, the
// atomic increment, the prefix count, failures that only reach the debug log, and the report.
#include "maintenance/usage_count.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/db.h"
#include "core/json.h"
#include "core/util.h"
#include "core/machine_id.h"
#include "maintenance/show_usage.h"
#include "support/fake_counter_store.h"
#include "support/log_capture.h"

namespace kestrix {
namespace {

using FakeStore = test::FakeCounterStore;
using Recorded = FakeStore::Recorded;
constexpr const char* kAppKey = FakeStore::kAppKey;

class UsageCount : public ::testing::Test {
 protected:
  // The counter functions are free functions that use the store set here. TearDown takes the
  // client away again before store_ is destroyed.
  void SetUp() override { set_counter_store(store_.client()); }
  void TearDown() override { set_counter_store(nullptr); }

  // Reads the day the counters themselves use, not the clock, so tests still agree with them when
  // midnight passes during a run.
  const std::string& today() { return time_periods()[1]; }

  FakeStore store_;
  test::LogCapture log_;
};

TEST_F(UsageCount, NamesAndPeriodsAreFixedFromVersionMachineAndDay) {
  const std::string uuid = get_uuid();
  EXPECT_TRUE(std::regex_match(uuid, std::regex(".*-[0-9]+"))) << uuid;
  EXPECT_EQ(uuid.rfind(machine_node_name() + "-", 0), 0u) << uuid;
  if (const auto address = hardware_address()) {
    EXPECT_EQ(uuid, machine_node_name() + "-" + std::to_string(*address));
  }
  EXPECT_EQ(this_version_global_usage_counter_name(), "version/ver4.3.0 2020-11-18");
  EXPECT_EQ(my_usage_counter_name(), "user_count/" + uuid);
  EXPECT_EQ(this_version_user_usage_prefix(), "version_user_usage/4.3.0");
  EXPECT_EQ(this_version_my_usage_counter_name(), "version_user_usage/4.3.0/" + uuid);
  EXPECT_EQ(time_periods(), (std::vector<std::string>{"all", get_today()}));
}

TEST_F(UsageCount, ALookupOnlyReadsAndTheIncreaseCreatesTheMissingRecord) {
  const std::string name = this_version_global_usage_counter_name();
  EXPECT_EQ(get_count(name, "all"), 0);
  EXPECT_EQ(get_count(name, "all"), 0);
  EXPECT_TRUE(store_.counts(name, "all").empty());
  auto requests = store_.requests();
  ASSERT_EQ(requests.size(), 2u);  // two finds, nothing written
  // The condition travels percent-encoded, the blank of the name as %20.
  EXPECT_EQ(requests[0].target,
            "/1.1/classes/CounterClass?where=%7B%22name%22%3A%22version%2Fver4.3.0%202020-11-18%22%2C%22"
            "time_period%22%3A%22all%22%7D");
  EXPECT_EQ(requests[1].method, "GET");

  // The increase looks the record up the same way and creates it with count 0 before adding one.
  increase_counter_sync(name);
  requests = store_.requests();
  // Index 3 comes after the two lookups above (0 and 1) and the increase's own lookup (2). The
  // ASSERT ends the test before a shorter list could be read past its end.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(Json::parse(requests[3].body), (Json{{"name", name}, {"time_period", "all"}, {"count", 0}}));
  EXPECT_EQ(store_.counts(name, "all"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(get_count(name, "all"), 1);
}

TEST_F(UsageCount, IncreaseAddsOneOnTheStoreToEveryPeriod) {
  store_.add("global_count", "all", 41);
  store_.add("global_count", "all", 7);  // a duplicate left by two machines: the first one counts
  increase_counter_sync("global_count");
  EXPECT_EQ(store_.counts("global_count", "all"), (std::vector<std::int64_t>{42, 7}));
  EXPECT_EQ(store_.counts("global_count", today()), (std::vector<std::int64_t>{1}));
  for (const Recorded& r : store_.requests()) {
    if (r.method != "PUT") continue;
    // The client sends an amount to add, not a new total, so increases from several machines do
    // not overwrite each other.
    EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"count":{"__op":"Increment","amount":1}})"));
  }
  // One PUT for "all" and one for today. Without this count the loop above would also pass with no
  // PUT at all.
  EXPECT_EQ(store_.increments(), 2u);
  EXPECT_NE(log_.text().find("update counter global_count"), std::string::npos);
}

TEST_F(UsageCount, FourBackgroundIncreasesShareTheClient) {
  const std::vector<std::string> names = {this_version_global_usage_counter_name(), global_usage_counter_name,
                                          this_version_my_usage_counter_name(), my_usage_counter_name()};
  for (const auto& name : names) increase_counter(name);
  // increase_counter returns at once; the threads finish on their own.
  for (int i = 0; i < 200 && store_.increments() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The loop above waits up to 200 x 25 ms = 5 s for 4 names x 2 periods = 8 increments. answer()
  // records a PUT and applies it under one lock, so once 8 are seen the counts are final.
  for (const auto& name : names) {
    EXPECT_EQ(store_.counts(name, "all"), (std::vector<std::int64_t>{1})) << name;
    EXPECT_EQ(store_.counts(name, today()), (std::vector<std::int64_t>{1})) << name;
  }
}

TEST_F(UsageCount, ThePrefixCountAsksTheStoreToCountEscapedPrefixes) {
  store_.add("version_user_usage/4.3.0/a-1", today(), 3);
  store_.add("version_user_usage/4.3.0/b-2", today(), 1);
  store_.add("version_user_usage/4.3.0/c-3", "all", 1);
  store_.add("version_user_usage/4x3x0/d-4", today(), 1);  // "." must not match any character
  store_.add("version_user_usage/4.3.0/e-5", today(), 0);  // looked up by an older version, never counted
  // Of the five records a-1 and b-2 remain: c-3 has another period, d-4 fits only an unescaped
  // ".", and e-5 has count 0.
  EXPECT_EQ(get_record_count_name_start_with(this_version_user_usage_prefix(), today()), 2);
  const Recorded last = store_.requests().back();
  EXPECT_NE(last.target.find("&count=1&limit=0"), std::string::npos);
  EXPECT_NE(last.target.find("%5E"), std::string::npos);  // the "^" anchor
  EXPECT_NE(last.target.find("%22count%22%3A%7B%22%24gt%22%3A0%7D"), std::string::npos);  // "count":{"$gt":0}
}

TEST_F(UsageCount, StoreFailuresReadZeroAndReachOnlyTheDebugLog) {
  // A wrong key makes the store refuse the three calls that follow; the lookups must give 0 and
  // the increase must return without throwing.
  set_counter_store(store_.client("wrongkey0123456789abcdef"));
  EXPECT_EQ(get_count("global_count", "all"), 0);
  EXPECT_EQ(get_record_count_name_start_with("user_count", "all"), 0);
  increase_counter_sync("global_count");

  store_.set_mode(FakeStore::Mode::html);
  set_counter_store(store_.client());
  EXPECT_EQ(get_count("global_count", "all"), 0);

  set_counter_store(nullptr);
  EXPECT_EQ(get_count("global_count", "all"), 0);

  const std::string log = log_.text();
  EXPECT_NE(log.find("get_count failed name=global_count, time_period=all e=counter store refused the request: HTTP 401, "
                     "code 401, \"Unauthorized.\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("get_record_count_name_start_with failed name_start_with=user_count, time_period=all e="),
            std::string::npos);
  EXPECT_NE(log.find("increase_counter global_count failedexc_info="), std::string::npos);
  EXPECT_NE(log.find("get_count failed name=global_count, time_period=all e=counter store answered HTTP 200 without"),
            std::string::npos);
  EXPECT_EQ(log.find("wrongkey"), std::string::npos);
  EXPECT_EQ(log.find(kAppKey), std::string::npos);
}

// ---- the report -----------------------------------------------------------------------------

std::string plain(std::string text) {
  const std::string cyan = color("fg_bold_cyan");
  if (text.rfind(cyan, 0) == 0) text.erase(0, cyan.size());
  return text;
}

// The report's lines after its head line: the head row and the five rows.
std::vector<std::string> report_rows(const std::vector<std::string>& lines) {
  const auto head = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find("计数对象") != std::string::npos; });
  // An empty result when the head row is missing or fewer than five rows follow it. Callers check
  // for six rows first, so a short report fails there and the copy loop never passes the end.
  if (head == lines.end() || lines.end() - head < 6) return {};
  std::vector<std::string> rows;
  for (auto it = head; it != head + 6; ++it) rows.push_back(plain(*it));
  return rows;
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  // Splitting on white space drops the padding, which works because no label contains a blank. An
  // empty cell would vanish, hence the checks for 17 cells.
  for (std::string cell; in >> cell;) out.push_back(cell);
  return out;
}

TEST_F(UsageCount, TheReportShowsEveryCounterForAllTimeTodayAndFourteenDays) {
  const std::vector<std::string> past = get_last_n_days(14);
  store_.add(my_usage_counter_name(), "all", 5);
  store_.add(my_usage_counter_name(), today(), 2);
  store_.add(my_usage_counter_name(), past[0], 1);
  // past[0] is yesterday and past[13] fourteen days back. With the label, all time and today in
  // columns 0 to 2, past[i] stands in column i + 3, so this 9 is looked for in column 16.
  store_.add("global_count", past[13], 9);
  store_.add("user_count/a-1", "all", 1);
  store_.add("user_count/b-2", "all", 1);
  store_.add("user_count/c-3", past[4], 0);  // left by an older version's report

  show_usage();
  const auto rows = report_rows(log_.lines_at(log::Level::info));
  ASSERT_EQ(rows.size(), 6u) << log_.text();

  // 17 columns: the label, all time, today and 14 past days. The label column gets 20 places, the
  // others 8.
  std::vector<int> widths(17, 8);
  widths[0] = 20;
  std::vector<std::string> heads = {"计数对象", "累积", "今日"};
  heads.insert(heads.end(), past.begin(), past.end());
  EXPECT_EQ(rows[0], tableify(heads, widths));
  EXPECT_EQ(past[0], get_last_n_days(1)[0]);  // yesterday first; today only under 今日
  EXPECT_EQ(std::count(heads.begin(), heads.end(), today()), 0);

  const std::vector<std::string> labels = {"本机使用次数", "当前版本总计使用数", "所有版本总计使用数", "当前版本活跃用户数",
                                           "所有版本活跃用户数"};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto row = cells(rows[i + 1]);
    ASSERT_EQ(row.size(), 17u) << rows[i + 1];
    EXPECT_EQ(row[0], labels[i]);
  }
  EXPECT_EQ(cells(rows[1])[1], "5");
  EXPECT_EQ(cells(rows[1])[2], "2");
  EXPECT_EQ(cells(rows[1])[3], "1");
  EXPECT_EQ(cells(rows[3])[16], "9");
  // Active machines: this one and two others for all time, this one today and yesterday; a
  // record never counted is no user, and the lookups created no record.
  const std::vector<std::string> active = {"3", "1", "1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};
  // Entry 6 of the expected list, counted from 0, is past[4], where c-3 has a record with count 0
  // and so adds no user.
  const auto last_row = cells(rows[5]);
  EXPECT_EQ(std::vector<std::string>(last_row.begin() + 1, last_row.end()), active);
  // Rebuilding the row from its cells must give the same text, which checks the column widths and
  // padding that cells() throws away.
  EXPECT_EQ(rows[1], tableify(cells(rows[1]), widths));
  // The report only reads: 80 lookups, nothing created or changed.
  const auto requests = store_.requests();
  EXPECT_EQ(requests.size(), 80u);
  for (const Recorded& r : requests) EXPECT_EQ(r.method, "GET") << r.target;
  EXPECT_TRUE(store_.counts(my_usage_counter_name(), past[5]).empty());
}

TEST_F(UsageCount, PeriodsAreFixedAtStartUpAndTheReportKeepsThem) {
  // Started a day ago, reported now: "今日" is the day the run started on.
  const std::time_t start = std::time(nullptr) - 24 * 3600;
  const std::string start_day = get_today(start);
  // This replaces the periods for the whole test program, so the end of the test calls it again
  // with the default start to give later tests the current day.
  init_usage_count(start);
  set_counter_store(store_.client());
  EXPECT_EQ(time_periods(), (std::vector<std::string>{"all", start_day}));
  EXPECT_NE(log_.text().find("使用统计的计数周期为all, " + start_day), std::string::npos) << log_.text();

  store_.add(my_usage_counter_name(), start_day, 3);
  show_usage();
  const auto rows = report_rows(log_.lines_at(log::Level::info));
  ASSERT_EQ(rows.size(), 6u) << log_.text();
  EXPECT_EQ(cells(rows[1])[2], "3");  // 今日
  // The start day is yesterday, so it appears under 今日 and again as the first past day.
  EXPECT_EQ(cells(rows[0])[3], get_last_n_days(1)[0]);  // the past days count back from the report

  init_usage_count();
  set_counter_store(store_.client());
  EXPECT_EQ(time_periods()[1], get_today());
}

TEST_F(UsageCount, ASilentStoreHoldsTheReportUpForOneTimeOutOnly) {
  store_.set_mode(FakeStore::Mode::silent);
  set_counter_store(store_.client(kAppKey, 0.3));
  show_usage();
  const auto rows = report_rows(log_.lines_at(log::Level::info));
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto row = cells(rows[i]);
    ASSERT_EQ(row.size(), 17u);
    EXPECT_TRUE(std::all_of(row.begin() + 1, row.end(), [](const std::string& c) { return c == "0"; })) << rows[i];
  }
  // One request waited for its time-out; every other cell was left at 0 without asking.
  EXPECT_EQ(store_.requests().size(), 1u);
  const std::string log = log_.text();
  EXPECT_NE(log.find("skipped, the counter store was unreachable earlier in this report"), std::string::npos);
  EXPECT_NE(log.find("get_record_count_name_start_with failed name_start_with=user_count, time_period="),
            std::string::npos);
}

}  // namespace
}  // namespace kestrix
