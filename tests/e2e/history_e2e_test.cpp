// The run history against the stand-in: a week and more of daily runs (the history's clock set
// forward a day at a time through KESTRIX_HISTORY_NOW, the stand-in's day started afresh by
// reloading its scenario), a reward that stops arriving, the warning on the second such day,
// `--history` and its CSV, and a database file that is damaged or in the way.
#include <sqlite3.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

constexpr const char* kHistory = ".db/history.sqlite3";
constexpr const char* kStoppedStep = "2.3 领取签到赠送的聚豆";

std::string local_day(std::time_t t) {
  char text[16];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Rows of a query whose answer is one number; -1 when the database can't answer it.
long long query_number(const fs::path& db_path, const char* sql) {
  sqlite3* db = nullptr;
  long long value = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

// The fields of one CSV record (RFC 4180: quoted fields may hold commas, quotes doubled).
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  EXPECT_FALSE(quoted) << line;
  return fields;
}

TEST(HistoryE2e, AWeekOfRunsThenARewardThatStopsIsWarnedOfOnItsSecondDay) {
  TempDir dir;
  Sim sim(dir.path());
  // Only a run with problems is sent: the warning must make one.
  write_file(dir.path() / "config.toml.local",
             "[notify]\nnotify_on = \"problems\"\nwebhook_url = \"https://" +
                 sim.info().at("hosts").at("pages").get<std::string>() + "/notify/webhook\"\n");
  const Json fresh_day = sim.get("/__sim/state");
  const std::time_t today = std::time(nullptr);
  const auto day_at = [&](int d) { return today - (9 - d) * 86400; };

  std::vector<RunResult> runs(10);
  for (int d = 1; d <= 9; ++d) {
    SCOPED_TRACE("day " + std::to_string(d));
    sim.load_scenario(fresh_day);
    // Day 3: the sign-in is refused once, a failed step of that day.
    if (d == 3) {
      sim.fault({{"host", "ams_comm_host"}, {"path", "amesvr"}, {"flow", "96939"}, {"kind", "result_code"},
                 {"value", "-7"}});
    }
    // From day 8 on, the sign-in beans of 账号一 answer "already claimed" every time.
    if (d >= 8) sim.patch_account("100000001", {{"sign_beans_taken_today", true}});
    sim.del("/__sim/journal");
    runs[d] = run_kestrix(dir.path(), std::chrono::seconds(180),
                          {"KESTRIX_HISTORY_NOW=" + std::to_string(day_at(d))});
    ASSERT_EQ(runs[d].exit_status, 0) << runs[d].output;
    EXPECT_FALSE(has(runs[d].output, "没有增加")) << runs[d].output;
    if (d < 9) {
      EXPECT_FALSE(has(runs[d].output, "最近两天都没有领到")) << runs[d].output;
      EXPECT_TRUE(journal_requests(sim.journal(), "/notify/webhook").empty());
    }
  }

  // The warning names the account and the step, once, and only for the account it hit.
  const RunResult& last = runs[9];
  EXPECT_EQ(count_of(last.output, "最近两天都没有领到"), 1u) << last.output;
  EXPECT_TRUE(has(last.output, std::string("账号(账号一)的步骤【") + kStoppedStep + "】")) << last.output;
  EXPECT_TRUE(has(last.log, "最近两天都没有领到（提示已经领取过）")) << last.log;
  // ... and stands in the summary that it alone caused.
  const std::vector<Json> sent = journal_requests(sim.journal(), "/notify/webhook");
  ASSERT_EQ(sent.size(), 1u);
  const std::string summary = Json::parse(sent[0].at("body").get<std::string>()).at("text");
  EXPECT_TRUE(has(summary, "【运行记录提示】")) << summary;
  EXPECT_TRUE(has(summary, kStoppedStep)) << summary;

  EXPECT_EQ(query_number(dir.path() / kHistory, "SELECT count(*) FROM runs"), 9);
  EXPECT_EQ(query_number(dir.path() / kHistory, "SELECT count(*) FROM accounts"), 18);
  EXPECT_EQ(query_number(dir.path() / kHistory, "PRAGMA user_version"), 1);

  // --history: each account's days, the failed step of day 3, the sparkline.
  const std::vector<std::string> now_env = {"KESTRIX_HISTORY_NOW=" + std::to_string(day_at(9))};
  const RunResult view = run_kestrix(dir.path(), std::chrono::seconds(30), now_env, {"--history", "10"});
  ASSERT_EQ(view.exit_status, 0) << view.output;
  EXPECT_TRUE(has(view.output, "账号(账号一)最近10天的运行记录")) << view.output;
  EXPECT_TRUE(has(view.output, "账号(账号二)最近10天的运行记录")) << view.output;
  for (int d = 1; d <= 9; ++d) EXPECT_EQ(count_of(view.output, local_day(day_at(d))), 2u + (d == 1 || d == 9) * 2) << d;
  bool day3_failed = false;
  for (const std::string& line : lines_of(view.output)) {
    if (has(line, local_day(day_at(3))) && has(line, "2.2 签到")) day3_failed = true;
  }
  EXPECT_TRUE(day3_failed) << view.output;
  EXPECT_EQ(count_of(view.output, "聚豆余额走势"), 2u) << view.output;
  EXPECT_TRUE(has(view.output, "▁") || has(view.output, "█")) << view.output;
  // Days before the period are left out.
  const RunResult short_view = run_kestrix(dir.path(), std::chrono::seconds(30), now_env, {"--history", "2"});
  EXPECT_FALSE(has(short_view.output, local_day(day_at(7)))) << short_view.output;
  EXPECT_TRUE(has(short_view.output, local_day(day_at(8)))) << short_view.output;

  // --csv parses: a header and one record per account and day, with numbers where they belong.
  const RunResult csv = run_kestrix(dir.path(), std::chrono::seconds(30), now_env, {"--history", "--csv"});
  ASSERT_EQ(csv.exit_status, 0) << csv.output;
  std::vector<std::string> lines = lines_of(csv.output);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), 19u) << csv.output;
  const std::vector<std::string> header = csv_fields(lines[0]);
  ASSERT_EQ(header.size(), 8u);
  EXPECT_EQ(header[0], "date");
  int records_with_failure = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = csv_fields(lines[i]);
    ASSERT_EQ(fields.size(), header.size()) << lines[i];
    EXPECT_TRUE(fields[1] == "账号一" || fields[1] == "账号二") << lines[i];
    for (int column : {2, 3, 4, 5, 6}) {
      EXPECT_NO_THROW((void)std::stoll(fields[column])) << lines[i];
    }
    records_with_failure += has(fields[7], "2.2 签到");
  }
  EXPECT_GE(records_with_failure, 1);
}

// Whatever stands where the database should be, the run ends well, the file is kept under a
// dated name, and the run is in a new database.
TEST(HistoryE2e, ADamagedDatabaseIsSetAsideAndTheRunEndsWell) {
  TempDir dir;
  Sim sim(dir.path());
  ASSERT_EQ(run_kestrix(dir.path()).exit_status, 0);
  const std::string good = read_file(dir.path() / kHistory);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"truncated", [&](const fs::path& p) { write_file(p, good.substr(0, good.size() / 3)); }},
      {"random bytes", [&](const fs::path& p) {
         std::string noise(6000, '\0');
         for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131 + 7) % 256);
         write_file(p, noise);
       }},
      {"a folder", [&](const fs::path& p) { fs::create_directories(p / "sub"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / kHistory;
    for (const auto& entry : fs::directory_iterator(dir.path() / ".db")) {
      if (has(entry.path().filename().string(), "history.sqlite3")) fs::remove_all(entry.path());
    }
    c.damage(path);
    const RunResult result = run_kestrix(dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(count_of(result.output, "已改名为"), 1u) << result.output;
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / ".db")) {
      aside += entry.path().filename().string().rfind("history.sqlite3.damaged-", 0) == 0;
    }
    EXPECT_EQ(aside, 1u);
    EXPECT_EQ(query_number(path, "SELECT count(*) FROM runs"), 1);
  }

  // --history without a database says so and fails.
  fs::remove_all(dir.path() / ".db");
  const RunResult none = run_kestrix(dir.path(), std::chrono::seconds(30), {}, {"--history"});
  EXPECT_EQ(none.exit_status, 1) << none.output;
  EXPECT_TRUE(has(none.output, "还没有运行记录")) << none.output;
}

}  // namespace
}  // namespace e2e
