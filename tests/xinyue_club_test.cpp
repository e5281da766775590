// The daily club step's pure parts: the gifts chosen by club level and whitelist, and the
// date-time text of the hour gate's warning.
#include "xinyue/club.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/local_time.h"

namespace kestrix {
namespace {

// The rows sit on both sides of the point where the whitelist starts to count. At level 4 a
// whitelisted account still gets the same three gifts as level 1, while at level 5 the flag
// changes the first two. Level 9 repeats level 5, and the third gift is the same in every row.
TEST(XinYueClub, GiftsByLevelAndWhitelist) {
  struct Case {
    std::int64_t level;
    bool whitelisted;
    std::vector<std::string> flows;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {1, false, {"513581", "673270", "513585"}, {"Y600周礼包_特邀会员", "月礼包_特邀会员_20200610后使用", "累计宝箱"}},
      {4, true, {"513581", "673270", "513585"}, {"Y600周礼包_特邀会员", "月礼包_特邀会员_20200610后使用", "累计宝箱"}},
      {5, true, {"673262", "673264", "513585"}, {"周礼包_白名单用户", "月礼包_白名单用户", "累计宝箱"}},
      {5, false, {"513573", "673269", "513585"}, {"Y600周礼包", "月礼包_20200610后使用", "累计宝箱"}},
      {9, false, {"513573", "673269", "513585"}, {"Y600周礼包", "月礼包_20200610后使用", "累计宝箱"}},
  };
  for (const Case& c : cases) {
    // Collected into lists and compared whole, so a missing, extra or reordered operation fails as
    // well as a wrong id.
    std::vector<std::string> flows, names;
    for (const XinYueOperationConfig& op : xinyue_gift_operations(c.level, c.whitelisted)) {
      flows.push_back(op.iFlowId);
      names.push_back(op.sFlowName);
      EXPECT_EQ(op.count, 1);
      EXPECT_EQ(op.package_id, "");
    }
    EXPECT_EQ(flows, c.flows) << c.level << " " << c.whitelisted;
    EXPECT_EQ(names, c.names) << c.level << " " << c.whitelisted;
  }
}

TEST(XinYueClub, DateTimeTextLeavesOutZeroMicroseconds) {
  const std::tm t = test::local_calendar(2020, 11, 8, 7, 5, 3);
  EXPECT_EQ(format_datetime_with_micros(t, 0), "2020-11-08 07:05:03");
  EXPECT_EQ(format_datetime_with_micros(t, 42), "2020-11-08 07:05:03.000042");
  EXPECT_EQ(format_datetime_with_micros(t, 999999), "2020-11-08 07:05:03.999999");
}

}  // namespace
}  // namespace kestrix
