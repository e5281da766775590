#include "config/history.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

TEST(HistoryTextTest, StoredTextsReadBackAndUnknownOnesAreRefused) {
  for (StepKind kind : {StepKind::claimed, StepKind::already_claimed, StepKind::refused, StepKind::failed}) {
    EXPECT_EQ(parse_step_kind(step_kind_text(kind)), kind);
  }
  for (CredentialState state : {CredentialState::unknown, CredentialState::confirmed, CredentialState::renewed,
                                CredentialState::not_renewable}) {
    EXPECT_EQ(parse_credential_state(credential_state_text(state)), state);
  }
  // Texts no version writes: another case, blanks, a NUL inside, an empty kind.
  for (std::string_view text : std::vector<std::string_view>{"Claimed", "claimed ", " refused",
                                                           std::string_view("failed\0x", 8), "", "already"}) {
    EXPECT_FALSE(parse_step_kind(text)) << text;
  }
  // The word "unknown" is refused although CredentialState::unknown survives the round trip above,
  // so the text stored for that state is a different one.
  for (std::string_view text : {"Confirmed", "renewed\n", "not renewable", "unknown"}) {
    EXPECT_FALSE(parse_credential_state(text)) << text;
  }
}

// The smallest value takes the lowest bar and the largest the highest. In 567, 577, 582, 592 the
// range is 25, so on a scale of 0 to 7 the middle values lie at 2.8 and 4.2 and take bars 3 and 4.
// Equal values have a range of zero, which must not be divided by; they give the lowest bar.
// INT64_MAX - INT64_MIN does not fit in int64, so the difference needs a wider or unsigned type.
TEST(HistoryTextTest, Sparkline) {
  struct Case {
    std::vector<std::int64_t> values;
    std::string line;
  } cases[] = {
      {{}, ""},
      {{5}, "▁"},
      {{7, 7, 7}, "▁▁▁"},
      {{0, 1, 2, 3, 4, 5, 6, 7}, "▁▂▃▄▅▆▇█"},
      {{100, 50, 100}, "█▁█"},
      {{567, 577, 582, 592}, "▁▄▅█"},
      // The full range of int64: no overflow in the scaling.
      {{INT64_MIN, 0, INT64_MAX}, "▁▅█"},
  };
  for (const Case& c : cases) EXPECT_EQ(sparkline(c.values), c.line);
}

// Two accounts, hence two stored rows per run; the row counts in the store tests build on that.
// The first has figures before and after, the second has none. Callers vary just the start time,
// which decides the day a run belongs to.
RunRecord sample_run(std::time_t start) {
  RunRecord run;
  run.started_at = start;
  run.ended_at = start + 90;
  run.version = "1.2.3";
  run.accounts.push_back({"账号一", Figures{567, 1234, 320}, Figures{582, 1249, 330}, CredentialState::confirmed,
                          {{"2.2 签到", StepKind::claimed, "", ""},
                           {"2.3 领取签到赠送的聚豆", StepKind::already_claimed, "600", "您今天已经领取过签到聚豆了"}}});
  // A name that would break a statement written as text, and an account the run never reached.
  run.accounts.push_back({"x'); DROP TABLE runs;--", std::nullopt, std::nullopt, CredentialState::not_renewable,
                          {{"查询", StepKind::failed, "", "timed out"}}});
  return run;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  // The database path and ".db" are relative, so entering the scratch directory has to come first;
  // otherwise the folder would be made wherever the test was started.
  void SetUp() override {
    dir.enter();
    fs::create_directory(".db");
  }
  test::ScratchDir dir{"kestrix_history"};
  const std::string path = ".db/history.sqlite3";
  // Later than 2025-12-01 in every time zone, so that day as from_day leaves none of the sample
  // runs out.
  const std::time_t start = 1765000000;  // 2025-12-06
};

int pragma_int(const std::string& path, const char* pragma) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
  const int value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

TEST_F(HistoryStoreTest, RunsAreStoredAndReadBackWithTheirSteps) {
  const auto store = record_run(path, sample_run(start));
  ASSERT_NE(store, nullptr);
  const std::vector<StoredRow> rows = store->rows_since("2025-12-01");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].day, history_day(start));
  EXPECT_EQ(rows[0].account.name, "账号一");
  EXPECT_EQ(rows[0].account.before, (Figures{567, 1234, 320}));
  EXPECT_EQ(rows[0].account.after, (Figures{582, 1249, 330}));
  EXPECT_EQ(rows[0].account.credential, CredentialState::confirmed);
  ASSERT_EQ(rows[0].account.steps.size(), 2u);
  EXPECT_EQ(rows[0].account.steps[1].label, "2.3 领取签到赠送的聚豆");
  EXPECT_EQ(rows[0].account.steps[1].result, StepKind::already_claimed);
  EXPECT_EQ(rows[0].account.steps[1].code, "600");
  EXPECT_EQ(rows[1].account.name, "x'); DROP TABLE runs;--");
  EXPECT_FALSE(rows[1].account.before);
  EXPECT_EQ(rows[1].account.credential, CredentialState::not_renewable);
  ASSERT_EQ(rows[1].account.steps.size(), 1u);
  EXPECT_EQ(rows[1].account.steps[0].result, StepKind::failed);

  // A second run; the days before `from_day` are left out.
  record_run(path, sample_run(start + 86400));
  EXPECT_EQ(record_run(path, sample_run(start + 2 * 86400))->rows_since(history_day(start + 86400)).size(), 4u);
  EXPECT_EQ(HistoryStore::open_for_reading(path)->rows_since("2025-12-01").size(), 6u);

  EXPECT_EQ(pragma_int(path, "PRAGMA user_version"), history_schema_version);
  EXPECT_TRUE(fs::exists(path + "-wal") || pragma_int(path, "PRAGMA journal_mode = WAL") != -1);
}

// The run's warnings read the history one account at a time: each account's rows alone, and the
// accounts in the order the rows first name them.
TEST_F(HistoryStoreTest, OneAccountsRowsAreReadAloneAndTheAccountsInTheOrderFirstNamed) {
  const std::string other = "x'); DROP TABLE runs;--";
  record_run(path, sample_run(start));
  RunRecord second = sample_run(start + 86400);
  std::swap(second.accounts[0], second.accounts[1]);
  second.accounts.push_back({"账号三", std::nullopt, std::nullopt, CredentialState::unknown,
                             {{"2.2 签到", StepKind::refused, "-1", "no"}}});
  const auto store = record_run(path, second);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->accounts_since("2025-12-01"), (std::vector<std::string>{"账号一", other, "账号三"}));
  EXPECT_EQ(store->accounts_since(history_day(start + 86400)), (std::vector<std::string>{other, "账号一", "账号三"}));

  const std::vector<StoredRow> all = store->rows_since("2025-12-01");
  for (const std::string& name : {std::string("账号一"), other, std::string("账号三")}) {
    SCOPED_TRACE(name);
    std::vector<const StoredRow*> expected;
    for (const StoredRow& row : all) {
      if (row.account.name == name) expected.push_back(&row);
    }
    const std::vector<StoredRow> alone = store->rows_since("2025-12-01", name);
    ASSERT_EQ(alone.size(), expected.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(alone[i].day, expected[i]->day);
      EXPECT_EQ(alone[i].started_at, expected[i]->started_at);
      EXPECT_EQ(alone[i].account.before, expected[i]->account.before);
      ASSERT_EQ(alone[i].account.steps.size(), expected[i]->account.steps.size());
      for (std::size_t j = 0; j < alone[i].account.steps.size(); ++j) {
        EXPECT_EQ(alone[i].account.steps[j].label, expected[i]->account.steps[j].label);
        EXPECT_EQ(alone[i].account.steps[j].result, expected[i]->account.steps[j].result);
      }
    }
  }
  EXPECT_EQ(store->rows_since("2025-12-01", "账号一").size(), 2u);
  EXPECT_EQ(store->rows_since(history_day(start + 86400), "账号一").size(), 1u);
  EXPECT_TRUE(store->rows_since("2025-12-01", "账号四").empty());
}

// Whatever stands at the database's place, the run gets a new database and the old file is kept
// under a dated name, with one warning.
TEST_F(HistoryStoreTest, ADamagedDatabaseIsSetAsideOnceAndANewOneStarted) {
  record_run(path, sample_run(start));
  const std::string good = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  ASSERT_GT(good.size(), 4096u);

  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"truncated", [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2 + 100); }},
      {"random bytes",
       [&] {
         std::string noise(8192, '\0');
         for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << noise;
       }},
      {"header damaged", [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << "SQLite format 3" << good.substr(16, 84) << std::string(4000, 'x'); }},
      {"a folder", [&] { fs::create_directories(fs::path(path) / "inside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(".db");
    fs::create_directory(".db");
    c.damage();
    test::LogCapture log;
    const auto store = record_run(path, sample_run(start));
    ASSERT_NE(store, nullptr) << log.text();
    EXPECT_EQ(store->rows_since("2025-12-01").size(), 2u) << log.text();
    const auto warnings = log.lines_at(log::Level::warning);
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    EXPECT_NE(warnings[0].find("已改名为"), std::string::npos) << warnings[0];
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(".db")) {
      aside += entry.path().filename().string().rfind("history.sqlite3.damaged-", 0) == 0;
    }
    EXPECT_EQ(aside, 1u);
    EXPECT_EQ(pragma_int(path, "PRAGMA user_version"), history_schema_version);
  }
}

// A read-only file is set aside too (checked as a user other than root, whom no mode stops).
TEST_F(HistoryStoreTest, AReadOnlyDatabaseIsSetAside) {
  record_run(path, sample_run(start));
  fs::remove(path + "-wal");
  fs::remove(path + "-shm");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(".db", 0777), 0);
  ASSERT_EQ(::chmod(".", 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const auto store = record_run(path, sample_run(start + 86400));
    ::_exit(store && store->rows_since("2025-12-01").size() == 2 ? 0 : 11);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  bool aside = false;
  for (const auto& entry : fs::directory_iterator(".db")) {
    aside |= entry.path().filename().string().rfind("history.sqlite3.damaged-", 0) == 0;
  }
  EXPECT_TRUE(aside);
}

// A database of a newer program is neither written nor set aside.
TEST_F(HistoryStoreTest, ANewerSchemaIsLeftAlone) {
  record_run(path, sample_run(start));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  test::LogCapture log;
  EXPECT_EQ(record_run(path, sample_run(start + 86400)), nullptr);
  EXPECT_EQ(log.lines_at(log::Level::warning).size(), 1u) << log.text();
  EXPECT_EQ(pragma_int(path, "PRAGMA user_version"), 99);
  EXPECT_THROW(HistoryStore::open_for_reading(path), HistoryError);
  EXPECT_THROW(HistoryStore::open_for_reading(".db/none.sqlite3"), HistoryError);
}

// ---- days and warnings --------------------------------------------------------------------------

// One account's row on day `d` (days counted from 2026-12-01) with one step's result and its
// figures.
StoredRow row_on(int d, StepKind sign_in, std::int64_t allin_before, std::int64_t allin_after,
                 std::int64_t points = 10) {
  StoredRow row;
  // Two digits keep the days in calendar order when compared as text; unpadded, "10" would sort
  // before "2".
  row.day = fmt::format("2026-12-{:02}", d);
  row.account.name = "甲";
  // The first two figures are given the same value, and the points are equal before and after, so
  // a row made here gains allin_after - allin_before and no points.
  row.account.before = Figures{allin_before, allin_before, points};
  row.account.after = Figures{allin_after, allin_after, points};
  // The step under test stands first, and tests reach it as steps[0]. The second one is claimed on
  // each day and so gives no cause for a warning of its own.
  row.account.steps = {{"2.3 领取签到赠送的聚豆", sign_in, sign_in == StepKind::refused ? "600" : "", ""},
                       {"2.2 签到", StepKind::claimed, "", ""}};
  return row;
}

// Takes the last row's day as today, so rows must be in day order and belong to one account. The
// early return also keeps rows.back() away from an empty vector.
std::vector<std::string> warnings_for(const std::vector<StoredRow>& rows) {
  const auto accounts = group_by_account(rows);
  if (accounts.empty()) return {};
  return silent_breakage_warnings(accounts[0], rows.back().day);
}

TEST(HistoryDaysTest, RunsOfADayAreMergedAndGainsAdded) {
  // Day 1 gains 10 + 5 + 0 = 15 over its three runs and ends at 115, the last run's figure.
  std::vector<StoredRow> rows = {row_on(1, StepKind::refused, 100, 110), row_on(1, StepKind::claimed, 110, 115),
                                 row_on(1, StepKind::already_claimed, 115, 115), row_on(2, StepKind::failed, 115, 115)};
  rows[1].account.before->points = 10;
  // Gives the second run a gain of 14 - 10 = 4 points, the only points gained on that day.
  rows[1].account.after->points = 14;
  const auto accounts = group_by_account(rows);
  ASSERT_EQ(accounts.size(), 1u);
  ASSERT_EQ(accounts[0].days.size(), 2u);
  const AccountDay& first = accounts[0].days[0];
  EXPECT_EQ(first.runs, 3);
  EXPECT_EQ(first.beans_gained, 15);
  EXPECT_EQ(first.points_gained, 4);
  EXPECT_EQ(first.balance(), 115);
  EXPECT_EQ(first.steps[0].result, StepKind::claimed) << "a claim in any run of the day counts";
  EXPECT_TRUE(first.failed_steps().empty());
  // Day 2 has a single run and no claim to outweigh the failure, so the step is listed.
  EXPECT_EQ(accounts[0].days[1].failed_steps(), std::vector<std::string>{"2.3 领取签到赠送的聚豆"});
}

// The cases fence the rule in from both sides: a warning needs at least two days without a claim
// at the end, after a history in which the step was mostly claimed. Seven claims and one miss stay
// silent, and so do one claim and six misses, or three of each.
TEST(HistoryDaysTest, SilentBreakageWarnings) {
  using K = StepKind;
  struct Case {
    const char* what;
    std::vector<K> sign_in;  // one day each, from the 1st
    bool step_warning;
  } cases[] = {
      {"a week claimed, then already claimed twice", {K::claimed, K::claimed, K::claimed, K::claimed, K::claimed, K::claimed, K::claimed, K::already_claimed, K::already_claimed}, true},
      {"refused with a code twice", {K::claimed, K::claimed, K::claimed, K::claimed, K::claimed, K::refused, K::refused}, true},
      {"failed, then already claimed", {K::claimed, K::claimed, K::claimed, K::claimed, K::failed, K::already_claimed}, true},
      {"only the last day", {K::claimed, K::claimed, K::claimed, K::claimed, K::claimed, K::claimed, K::claimed, K::already_claimed}, false},
      {"claimed again today", {K::claimed, K::claimed, K::claimed, K::claimed, K::already_claimed, K::already_claimed, K::claimed}, false},
      {"the first days of a history", {K::claimed, K::already_claimed, K::already_claimed}, false},
      {"claimed on few days (a weekly gift)", {K::claimed, K::already_claimed, K::already_claimed, K::already_claimed, K::already_claimed, K::already_claimed, K::already_claimed}, false},
      {"half of the days only", {K::claimed, K::claimed, K::claimed, K::already_claimed, K::already_claimed, K::already_claimed}, false},
  };
  for (const Case& c : cases) {
    std::vector<StoredRow> rows;
    int day = 1;
    for (K kind : c.sign_in) {
      // The beans grow by 10 on each day, so the warning about figures that stand still cannot add
      // to the count checked below.
      rows.push_back(row_on(day, kind, 100 * day, 100 * day + 10));
      ++day;
    }
    const auto warnings = warnings_for(rows);
    ASSERT_EQ(warnings.size(), c.step_warning ? 1u : 0u) << c.what << ": " << (warnings.empty() ? "" : warnings[0]);
    if (c.step_warning) {
      EXPECT_NE(warnings[0].find("账号(甲)"), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("【2.3 领取签到赠送的聚豆】"), std::string::npos) << warnings[0];
    }
  }

  // A step that did not run today is not judged on older days.
  std::vector<StoredRow> rows;
  // Seven claimed days and two refused ones would warn, as in the table above; removing the step
  // from day 9 is what must silence it.
  for (int d = 1; d <= 9; ++d) rows.push_back(row_on(d, d <= 7 ? K::claimed : K::refused, 100 * d, 100 * d + 10));
  rows.back().account.steps.erase(rows.back().account.steps.begin());
  EXPECT_TRUE(warnings_for(rows).empty());
}

// With six days and a first flat day of 4, days 4 to 6 are flat, which is enough; from day 5 on
// there are just two. Three flat days that are the whole history do not warn, but a fourth does.
TEST(HistoryDaysTest, FiguresThatStopMovingAreWarnedOfAfterThreeDays) {
  struct Case {
    const char* what;
    int days;
    int first_flat_day;   // from this day on the beans earned stay the same
    bool points_move;
    bool warning;
  } cases[] = {
      {"three flat days", 6, 4, false, true},
      {"two flat days", 6, 5, false, false},
      {"flat but points move", 6, 4, true, false},
      {"flat from the start, first days", 3, 1, false, false},
      {"flat from the start, fourth day", 4, 1, false, true},
  };
  for (const Case& c : cases) {
    std::vector<StoredRow> rows;
    std::int64_t allin = 100;
    for (int d = 1; d <= c.days; ++d) {
      const std::int64_t before = allin;
      // A first flat day of 4 gives 110, 120, 130 and then 130 on the days after.
      if (d < c.first_flat_day) allin += 10;
      // Sign-in is claimed on each day, so no step warning mixes in. row_on writes the same points
      // before and after, so moving points show up from one day to the next (11, 12, 13), not
      // within a run.
      rows.push_back(row_on(d, StepKind::claimed, before, allin, 10 + (c.points_move ? d : 0)));
    }
    const auto warnings = warnings_for(rows);
    ASSERT_EQ(warnings.size(), c.warning ? 1u : 0u) << c.what << ": " << (warnings.empty() ? "" : warnings[0]);
    if (c.warning) {
      // The searched text says "has not increased", which tells this warning from the one about a
      // step.
      EXPECT_NE(warnings[0].find("没有增加"), std::string::npos) << warnings[0];
    }
  }
}

}  // namespace
}  // namespace kestrix
