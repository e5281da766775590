// The account overview's layout: seven centred columns of fixed widths, and the club-team column
// with and without a club team and a fixed team.
#include "app/overview.h"

#include <gtest/gtest.h>

#include "core/util.h"

namespace kestrix {
namespace {

XinYueTeamInfo team(const std::string& id, const Json& score) {
  XinYueTeamInfo t;
  t.id = id;
  t.score = score;
  return t;
}

TEST(Overview, HeadingRow) {
  EXPECT_EQ(overview_headings().size(), overview_widths().size());
  EXPECT_EQ(tableify(overview_headings(), overview_widths()),
            "序号    账号名    启用状态 聚豆余额 聚豆历史总数 成就点 心悦组队");
}

TEST(Overview, TeamColumn) {
  FixedTeamConfig fixed;
  fixed.id = "1";
  EXPECT_EQ(overview_team_column(team("", 0), nullptr), "无队伍");
  EXPECT_EQ(overview_team_column(team("", 0), &fixed), "无队伍");
  EXPECT_EQ(overview_team_column(team("7000001", 7), nullptr), "7/20");
  EXPECT_EQ(overview_team_column(team("7000001", 12), &fixed), "[1]12/20");
  EXPECT_EQ(overview_team_column(team("7000001", "15"), nullptr), "15/20");
}

TEST(Overview, RowCellsAreCentredInTheirWidths) {
  OverviewRow row{2, "账号二", 90, 1289, 55, "[1]20/20"};
  EXPECT_EQ(overview_row_text(row), " 2      账号二      启用      90        1289       55   [1]20/20");

  // A name wider than its column is shown whole and pushes the rest of the row to the right.
  row.name = "六个汉字名字x";
  EXPECT_EQ(overview_row_text(row), " 2   六个汉字名字x   启用      90        1289       55   [1]20/20");
}

}  // namespace
}  // namespace kestrix
