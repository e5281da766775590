// The Sailiyam work log as it is shown: month and day from the date text, the event's text, and
// the listing ending at the first entry it can't show.
#include "xinyue/sailiyam.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(XinYueSailiyam, WorkLogLines) {
  const auto lines = sailiyam_work_log_lines(Json::parse(R"([
    ["1105", "09:30", "2168439"],
    ["1231", "", "2168442", "more"]
  ])"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "11月05日：愉快的一天又开始了，是不是该来一杯咖啡？");
  EXPECT_EQ(lines[1], "12月31日：给流浪猫咪喂吃的导致工作迟到，奖励虽然下降 ，但是撸猫的心情依然美好；");
}

TEST(XinYueSailiyam, WorkLogStopsAtTheFirstEntryItCannotShow) {
  const char* cases[] = {
      R"([["1105", "", "2168440"], ["1106", "", "9999999"], ["1107", "", "2168441"]])",  // unknown code
      R"([["1105", "", "2168440"], ["1106", ""], ["1107", "", "2168441"]])",             // no code
      R"([["1105", "", "2168440"], [1106, "", "2168441"]])",                            // date not a text
      R"([["1105", "", "2168440"], "1106"])",                                           // not a list
  };
  for (const char* log : cases) {
    const auto lines = sailiyam_work_log_lines(Json::parse(log));
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0].rfind("11月05日：遇到需要紧急处理的工作", 0), 0u) << lines[0];
  }
  EXPECT_TRUE(sailiyam_work_log_lines(Json::array()).empty());
}

}  // namespace
}  // namespace kestrix
