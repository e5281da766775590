#include "app/run_history.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

AccountDay day(const std::string& date, std::int64_t beans, std::vector<DayStep> steps) {
  AccountDay d;
  d.day = date;
  d.runs = 1;
  d.first_before = Figures{beans - 10, 1000, 50};
  d.last_after = Figures{beans, 1010, 52};
  d.beans_gained = 10;
  d.points_gained = 2;
  d.steps = std::move(steps);
  return d;
}

// Names and labels with separators, quotes and a leading formula sign stay one field each, and a
// spreadsheet does not take them for a formula.
TEST(HistoryCsv, FieldsAreQuotedAndFormulasDefused) {
  const std::vector<AccountHistory> accounts = {
      {"=HYPERLINK(\"x\",1)", {day("2026-12-01", 100, {{"领取,礼包", StepKind::refused, "600"},
                                                       {"2.2 签到", StepKind::claimed, ""}})}},
      {"甲", {day("2026-12-02", 90, {{"+1 \"步骤\"", StepKind::failed, ""}})}},
  };
  EXPECT_EQ(history_csv(accounts),
            "date,account,runs,beans,beans_gained,points,points_gained,failed_steps\r\n"
            "2026-12-01,\"'=HYPERLINK(\"\"x\"\",1)\",1,100,10,52,2,\"领取,礼包\"\r\n"
            "2026-12-02,甲,1,90,10,52,2,\"'+1 \"\"步骤\"\"\"\r\n");
}

TEST(HistoryTable, DaysFailedStepsAndSparklinePerAccount) {
  const std::vector<AccountHistory> accounts = {
      {"甲", {day("2026-12-01", 100, {{"2.2 签到", StepKind::already_claimed, "600"}}),
              day("2026-12-02", 120, {{"2.3 领取", StepKind::refused, "-1"}, {"4.1 任务", StepKind::failed, ""}})}},
  };
  const std::string table = history_table(accounts, 14);
  EXPECT_NE(table.find("账号(甲)最近14天的运行记录\n"), std::string::npos) << table;
  // Already claimed is no failure; refused and failed are.
  EXPECT_NE(table.find(" 2026-12-01     1        100       +10        +2     无\n"), std::string::npos) << table;
  EXPECT_NE(table.find("2.3 领取、4.1 任务\n"), std::string::npos) << table;
  EXPECT_NE(table.find("聚豆余额走势（2026-12-01 至 2026-12-02）：▁█\n"), std::string::npos) << table;
}

}  // namespace
}  // namespace kestrix
