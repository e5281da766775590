// Decisions of the DJC routine taken from replies: which sign-in rewards are claimed, which gift
// packages form the seven-day sign-in and in what order, today's pick, and the wish parameters.
#include "djc/rules.h"

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/network.h"
#include "support/local_time.h"

namespace kestrix {
namespace {

// Feeds hand-written JSON replies and role structs straight into the rule functions and compares
// what comes back. The sign-in and gift tests reduce their results to a list of ids or task names,
// so one comparison checks both the selection and its order. The wish tests start from a PC or a
// mobile base role and change a copy of it, so that a table row states only what differs from the
// base. Where the wording of an error matters, the full ReplyError text is compared. The tests
// share no state.
std::vector<std::string> flow_ids(const std::vector<Json>& rules) {
  std::vector<std::string> ids;
  for (const Json& rule : rules) ids.push_back(json_text(rule.at("iFlowId")));
  return ids;
}

TEST(DjcSignRewardRules, OnlyTheNumberOneWithEnoughDaysIsClaimed) {
  // Only the number 1 makes a rule usable. The text "1", true and a missing flag don't count;
  // those rules need just one day, so a wrongly accepted flag would show up as an extra id in the
  // case of 2 days.
  const Json rules = Json::parse(R"([
    {"iCanUse": 1,   "iDays": 3,   "iFlowId": "a3"},
    {"iCanUse": "1", "iDays": 1,   "iFlowId": "text-one"},
    {"iCanUse": 0,   "iDays": 1,   "iFlowId": "unusable"},
    {"iCanUse": true, "iDays": 1,  "iFlowId": "boolean"},
    {"iDays": 1, "iFlowId": "no-flag"},
    {"iCanUse": 1,   "iDays": "7", "iFlowId": 7007},
    {"iCanUse": 1,   "iDays": 10,  "iFlowId": "a10"}
  ])");
  struct Case {
    std::int64_t days;
    std::vector<std::string> claimed;
  };
  // The days sit on both sides of the thresholds: 2 and 3 for a3, 9 and 10 for a10. The text "7"
  // must be read as a number, the numeric id 7007 comes out as text, and at 31 days the lower
  // rules are still claimed.
  for (const Case& c : std::vector<Case>{{0, {}},
                                         {2, {}},
                                         {3, {"a3"}},
                                         {9, {"a3", "7007"}},
                                         {10, {"a3", "7007", "a10"}},
                                         {31, {"a3", "7007", "a10"}}}) {
    EXPECT_EQ(flow_ids(sign_rewards_to_claim(rules, c.days, "2.3.2")), c.claimed) << "days " << c.days;
  }
}

TEST(DjcSignRewardRules, UnreadableDaysOfAUsableRuleIsAnError) {
  // The type of the exception is left open here; it only matters that "x" isn't taken for a number
  // of days.
  EXPECT_ANY_THROW(sign_rewards_to_claim(Json::parse(R"([{"iCanUse": 1, "iDays": "x", "iFlowId": 1}])"), 5, "2.3.2"));
  // A rule that can't be used is not read further.
  EXPECT_TRUE(sign_rewards_to_claim(Json::parse(R"([{"iCanUse": 0, "iDays": "x"}])"), 5, "2.3.2").empty());
}

TEST(DjcSignRewardRules, RulesWithoutWhatIsReadNameTheStepAndTheMember) {
  // The index in a message counts all rules of the reply, usable or not: in the second case the
  // unusable first rule is passed over and the error names data[1].
  const struct {
    const char* rules;
    const char* message;
  } cases[] = {
      {R"([{"iCanUse": 1, "iFlowId": "9"}])", "2.3.2 查询连续签到奖励规则：回复中缺少 data[0].iDays"},
      {R"([{"iCanUse": 0}, {"iCanUse": 1, "iDays": 1}])", "2.3.2 查询连续签到奖励规则：回复中缺少 data[1].iFlowId"},
      {R"(["oops"])", "2.3.2 查询连续签到奖励规则：回复中的 data[0] 应为对象，实际为 string"},
  };
  for (const auto& c : cases) {
    try {
      sign_rewards_to_claim(Json::parse(c.rules), 5, "2.3.2 查询连续签到奖励规则");
      // Reached only if nothing was thrown. An exception of another type isn't caught below and
      // fails the test by itself.
      ADD_FAILURE() << "no error for " << c.rules;
    } catch (const ReplyError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

std::vector<std::string> tasks(const std::vector<MobileGameGiftInfo>& gifts) {
  std::vector<std::string> names;
  for (const auto& gift : gifts) names.push_back(gift.sTask);
  return names;
}

TEST(DjcGiftPackages, SevenDaySignInPackagesSortedStablyByTheirKey) {
  // The rows are out of order on purpose, and one category and one rule id are texts, so that both
  // forms must be accepted.
  const Json packages = Json::parse(R"([
    {"iCategory": 10,   "iSort": 10, "sTask": "day10",  "iruleId": 510},
    {"iCategory": 3,    "iSort": 0,  "sTask": "other",  "iruleId": 300},
    {"iCategory": "10", "iSort": 9,  "sTask": "day9",   "iruleId": "509"},
    {"iCategory": 10,   "iSort": 2,  "sTask": "day2a",  "iruleId": 502},
    {"iCategory": 11,   "iSort": 1,  "sTask": "other2", "iruleId": 301},
    {"iCategory": 10,   "iSort": 2,  "sTask": "day2b",  "iruleId": 503}
  ])");
  const auto gifts = seven_day_sign_in_gifts(packages, "查询礼包");
  // Numbers by value (9 before 10), equal keys in reply order, other categories never.
  EXPECT_EQ(tasks(gifts), (std::vector<std::string>{"day2a", "day2b", "day9", "day10"}));
  // Rule ids end up as text in either form: 502 was a number in the reply, 509 a text.
  EXPECT_EQ(gifts[0].iRuleId, "502");
  EXPECT_EQ(gifts[2].iRuleId, "509");
}

TEST(DjcGiftPackages, TextKeysCompareAsTexts) {
  const Json packages = Json::parse(R"([
    {"iCategory": 10, "iSort": "9",  "sTask": "nine", "iruleId": 1},
    {"iCategory": 10, "iSort": "10", "sTask": "ten",  "iruleId": 2}
  ])");
  // Two text keys aren't converted to numbers: "10" stands before "9" because '1' is less than
  // '9'.
  EXPECT_EQ(tasks(seven_day_sign_in_gifts(packages, "查询礼包")), (std::vector<std::string>{"ten", "nine"}));
}

TEST(DjcGiftPackages, PackageWithoutCategoryIsAnError) {
  try {
    seven_day_sign_in_gifts(Json::parse(R"([{"iSort": 1, "sTask": "x", "iruleId": 1}])"), "查询礼包");
    ADD_FAILURE() << "no error";
  } catch (const ReplyError& e) {
    // The function receives only the inner array, yet the message gives the path within the whole
    // reply.
    EXPECT_STREQ(e.what(), "查询礼包：回复中缺少 data.list.data[0].iCategory");
  }
}

TEST(DjcGiftPackages, WeekdayPicksMondayFirstAndSundayLast) {
  const Json packages = Json::parse(R"([
    {"iCategory": 10, "iSort": 7, "sTask": "sun", "iruleId": 7},
    {"iCategory": 10, "iSort": 1, "sTask": "mon", "iruleId": 1},
    {"iCategory": 10, "iSort": 3, "sTask": "wed", "iruleId": 3},
    {"iCategory": 10, "iSort": 2, "sTask": "tue", "iruleId": 2},
    {"iCategory": 10, "iSort": 4, "sTask": "thu", "iruleId": 4},
    {"iCategory": 10, "iSort": 6, "sTask": "sat", "iruleId": 6},
    {"iCategory": 10, "iSort": 5, "sTask": "fri", "iruleId": 5}
  ])");
  const auto gifts = seven_day_sign_in_gifts(packages, "查询礼包");
  struct Case {
    int day;  // of January 2024, which began on a Monday
    int index;
    const char* task;
  };
  for (const Case& c : std::vector<Case>{{1, 0, "mon"}, {3, 2, "wed"}, {6, 5, "sat"},
                                         {7, 6, "sun"}, {8, 0, "mon"}}) {
    const int index = weekday_index(test::local_calendar(2024, 1, c.day));
    EXPECT_EQ(index, c.index) << "2024-01-" << c.day;
    EXPECT_EQ(gifts.at(index).sTask, c.task) << "2024-01-" << c.day;
  }
}

struct WishCase {
  const char* what;
  RoleInfo role;
  std::vector<std::pair<std::string, std::string>> expected;  // only these names are compared
};

// The ids differ from one another (server 11, area 3, channel 9), so a parameter filled from the
// wrong field is noticed.
RoleInfo pc_role() {
  RoleInfo role;
  role.type = "0";
  role.bizCode = "dnf";
  role.serviceID = "11";
  role.areaID = "3";
  role.channelID = "9";
  role.systemID = "x";  // not read for a PC role
  role.serviceName = "浙江一区";
  role.roleName = "A B";
  role.roleCode = "4001";
  role.accountId = "777";
  return role;
}

RoleInfo mobile_role() {
  RoleInfo role;
  role.type = "1";
  role.bizCode = "yxzj";
  role.serviceID = "1021";
  role.areaID = "1";
  role.channelID = "2";
  role.systemID = "1";
  role.serviceName = "手Q105区";
  // The plus sign is there for the encoding: it must become %2B, since a bare plus stands for a
  // space in form data.
  role.roleName = "风+云";
  role.roleCode = "9001";
  role.accountId = "888";
  return role;
}

template <class F>
RoleInfo with(RoleInfo role, F change) {
  // The role was taken by value, so the change touches this copy only.
  change(role);
  return role;
}

TEST(DjcWishParameters, TableOfRoleKinds) {
  // The partition rows follow one chain: the server unless it is empty or "0", then the area under
  // the same condition, then an empty text. Server "0" with area "2" gives "2"; with area "0" it
  // gives "".
  const std::vector<WishCase> cases = {
      {"PC role: server as zone, no partition or platform", pc_role(),
       {{"iZoneId", "11"}, {"partition", ""}, {"platid", ""}, {"sBizCode", "dnf"},
        {"sRoleId", "4001"}, {"sRoleName", "A+B"}, {"sZoneDesc", "%E6%B5%99%E6%B1%9F%E4%B8%80%E5%8C%BA"}}},
      {"PC role without server: area as zone", with(pc_role(), [](RoleInfo& r) { r.serviceID = ""; }),
       {{"iZoneId", "3"}, {"partition", ""}}},
      {"mobile role: channel as zone, server as partition", mobile_role(),
       {{"iZoneId", "2"}, {"partition", "1021"}, {"platid", "1"}, {"sBizCode", "yxzj"},
        {"sRoleId", "9001"}, {"sRoleName", "%E9%A3%8E%2B%E4%BA%91"}}},
      {"mobile role with server 0: area as partition",
       with(mobile_role(), [](RoleInfo& r) { r.serviceID = "0"; r.areaID = "2"; }),
       {{"partition", "2"}}},
      {"mobile role with empty server: area as partition",
       with(mobile_role(), [](RoleInfo& r) { r.serviceID = ""; r.areaID = "5"; }),
       {{"partition", "5"}}},
      {"mobile role with server and area 0", with(mobile_role(), [](RoleInfo& r) { r.serviceID = "0"; r.areaID = "0"; }),
       {{"partition", ""}}},
      {"mobile role with empty server and area", with(mobile_role(), [](RoleInfo& r) { r.serviceID = ""; r.areaID = ""; }),
       {{"partition", ""}}},
      {"negative platform id", with(mobile_role(), [](RoleInfo& r) { r.systemID = "-1"; }), {{"platid", "0"}}},
      {"platform id as given", with(mobile_role(), [](RoleInfo& r) { r.systemID = "2"; }), {{"platid", "2"}}},
      {"lol role: the account id", with(mobile_role(), [](RoleInfo& r) { r.bizCode = "lol"; }),
       {{"sRoleId", "888"}}},
      {"lol role without account id: the role code",
       with(mobile_role(), [](RoleInfo& r) { r.bizCode = "lol"; r.accountId = ""; }), {{"sRoleId", "9001"}}},
      {"lol PC role: the account id", with(pc_role(), [](RoleInfo& r) { r.bizCode = "lol"; }),
       {{"sRoleId", "777"}}},
  };
  GoodsInfo goods;
  goods.type = "5";
  // With two offers, the expected iGoodsId of 31337 shows that the first one is used.
  goods.valiDate.resize(2);
  goods.valiDate[0].code = "31337";
  goods.valiDate[1].code = "1";
  for (const WishCase& c : cases) {
    const auto params = wish_parameters(c.role, goods);
    // The fixed count catches a parameter that was added or dropped, which the lookup by name
    // would miss.
    ASSERT_EQ(params.size(), 10u) << c.what;
    auto value = [&](const std::string& name) {
      for (const auto& [key, v] : params) {
        if (key == name) return v;
      }
      // Some rows expect an empty value, such as partition for a PC role. Without this failure an
      // absent parameter would pass for an empty one.
      ADD_FAILURE() << c.what << ": no parameter " << name;
      return std::string();
    };
    EXPECT_EQ(value("iActionId"), "5") << c.what;
    EXPECT_EQ(value("iGoodsId"), "31337") << c.what;
    EXPECT_EQ(value("sGetterDream"),
              "%E4%B8%8D%E8%A6%81888%EF%BC%81%E4%B8%8D%E8%A6%81488%EF%BC%819.98%E5%B8%A6%E5%9B%9E%E5%AE%B6")
        << c.what;
    for (const auto& [name, expected] : c.expected) EXPECT_EQ(value(name), expected) << c.what << ": " << name;
  }
}

TEST(DjcWishParameters, MissingOfferOrNonNumericPlatformOfAMobileRoleIsRefused) {
  GoodsInfo goods;
  EXPECT_THROW(wish_parameters(mobile_role(), goods), std::invalid_argument);
  // One offer is enough to get past the check for a missing offer, so the next two refusals come
  // from the platform id.
  goods.valiDate.resize(1);
  EXPECT_THROW(wish_parameters(with(mobile_role(), [](RoleInfo& r) { r.systemID = "ios"; }), goods),
               std::invalid_argument);
  EXPECT_THROW(wish_parameters(with(mobile_role(), [](RoleInfo& r) { r.systemID = ""; }), goods),
               std::invalid_argument);
  // The same goods pass with a PC role although its systemID is "x", which isn't a number either.
  EXPECT_NO_THROW(wish_parameters(pc_role(), goods));
}

TEST(DjcReplyValues, EmptinessAndTextForm) {
  for (const char* empty : {"null", "false", "0", "\"\"", "[]", "{}"}) {
    EXPECT_TRUE(is_empty_value(Json::parse(empty))) << empty;
  }
  // Emptiness looks at the outer value only: the text "0", a list holding 0 and an object holding
  // an empty list all count as full.
  for (const char* full : {"true", "1", "\"0\"", "[0]", "{\"goods\": []}"}) {
    EXPECT_FALSE(is_empty_value(Json::parse(full))) << full;
  }
  // A text comes back without the quotes that its JSON form would have.
  EXPECT_EQ(json_text(Json("天")), "天");
  EXPECT_EQ(json_text(Json(-8735)), "-8735");
}

}  // namespace
}  // namespace kestrix
