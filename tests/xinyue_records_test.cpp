// Records of the club's answers: the club information with its level name, the item cards left,
// and the team data with its two forms of team id and its members as JSON texts.
#include "xinyue/records.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "service/network.h"

namespace kestrix {
namespace {

// Every output is text, the numbers too. sOutValue5 is form-encoded: %XX escapes hold UTF-8 bytes
// and "+" stands for a space, so it decodes to "小明 abc". Only the level varies between callers.
Json info_outputs(const char* xytype) {
  return {{"sOutValue1", "320"}, {"sOutValue2", "7"}, {"sOutValue3", xytype}, {"sOutValue4", "1"},
          {"sOutValue5", "%E5%B0%8F%E6%98%8E+abc"}, {"sOutValue6", "https://x/icon.png"}};
}

TEST(XinYueRecords, ClubInformationFromTheOutputs) {
  const XinYueInfo info = make_xinyue_info(info_outputs("6"), "ctx");
  EXPECT_EQ(info.score, 320);
  EXPECT_EQ(info.ysb, 7);
  EXPECT_EQ(info.xytype, 6);
  EXPECT_EQ(info.xytype_str, "心悦VIP2");
  EXPECT_TRUE(info.is_special_member);
  EXPECT_EQ(info.username, "小明 abc");
  EXPECT_EQ(info.usericon_url, "https://x/icon.png");
  // rfind with position 0 can match only at the start, so this is a prefix test: it fixes the
  // names and order of the first three members and leaves the rest of the text open.
  EXPECT_EQ(info.to_string().rfind("{\"score\": 320, \"ysb\": 7, \"xytype\": 6, ", 0), 0u);
}

// The name changes form between levels 4 and 5, and the VIP number starts again there: 5 gives
// VIP1 and 8 gives VIP4.
TEST(XinYueRecords, LevelNames) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "游戏家G1"}, {2, "游戏家G2"}, {4, "游戏家G4"}, {5, "心悦VIP1"}, {8, "心悦VIP4"}};
  for (const auto& [level, name] : cases) EXPECT_EQ(xinyue_level_name(level), name) << level;
}

// What can't be read names the step and the member, as the top-level report shows it.
TEST(XinYueRecords, ClubInformationNeedsItsOutputsAsDecimals) {
  Json missing = info_outputs("3");
  missing.erase("sOutValue6");
  Json not_text = info_outputs("3");
  not_text["sOutValue5"] = 5;
  // The second argument of make_xinyue_info leads each message. With no outputs at all, the first
  // one, sOutValue1, is the one reported. "3.5" is refused rather than cut to 3.
  const std::pair<Json, const char*> cases[] = {
      {missing, "6.1 查询：回复中缺少 modRet.sOutValue6"},
      {info_outputs("3.5"), "6.1 查询：回复中的 modRet.sOutValue3 应为整数，实际为 \"3.5\""},
      {info_outputs("abc"), "6.1 查询：回复中的 modRet.sOutValue3 应为整数，实际为 \"abc\""},
      {not_text, "6.1 查询：回复中的 modRet.sOutValue5 应为文本，实际为 number"},
      {Json::object(), "6.1 查询：回复中缺少 modRet.sOutValue1"},
  };
  for (const auto& [outputs, message] : cases) {
    try {
      make_xinyue_info(outputs, "6.1 查询");
      // Reached only when nothing was thrown; the outputs are printed to tell which case was
      // wrongly accepted.
      ADD_FAILURE() << outputs.dump();
    } catch (const ReplyError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// For the double-score cards, 3 obtained minus 1 used leaves 2. The refresh cards come to -2, so a
// difference below zero is kept and not raised to 0. The "x" in sOutValue2 does no harm, so that
// output isn't needed as a number.
TEST(XinYueRecords, ItemCardsLeftAreObtainedMinusUsed) {
  const XinYueItemInfo items = make_xinyue_item_info(
      {{"sOutValue1", "3"}, {"sOutValue2", "x"}, {"sOutValue3", "2"}, {"sOutValue4", "0"},
       {"sOutValue5", "1"}, {"sOutValue6", "5"}, {"sOutValue7", "7"}}, "ctx");
  EXPECT_EQ(items.two_score_cards, 2);
  EXPECT_EQ(items.free_do_cards, 2);
  EXPECT_EQ(items.refresh_cards, -2);
  // The cards left are written as numbers, but the obtained total stays the text it came as, "3"
  // in quotes.
  EXPECT_EQ(items.to_string().rfind("{\"免做卡\": 2, \"双倍卡\": 2, \"刷新卡\": -2, \"total_obtain_two_score\": \"3\"", 0),
            0u);
  EXPECT_THROW(make_xinyue_item_info({{"sOutValue1", "3"}}, "ctx"), ReplyError);
}

TEST(XinYueRecords, TeamIdAsTextOrLastOfAList) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("7000001")", "7000001"},
      {R"(["7000001", "7000002"])", "7000002"},
      {R"([])", ""},
      {R"("")", ""},
  };
  for (const auto& [teamid, want] : cases) {
    // Parsing the raw literal gives teamid its real JSON type, a text or a list, as a reply would
    // hold it.
    Json jdata = {{"result", 0}, {"score", 12}, {"teamid", Json::parse(teamid)}, {"teaminfo", Json::array()}};
    EXPECT_EQ(parse_teaminfo(jdata, "ctx").id, want) << teamid;
  }
  // The result is 0 and the other members are well formed, so the numeric teamid is what gets this
  // refused.
  EXPECT_THROW(parse_teaminfo({{"result", 0}, {"score", 1}, {"teamid", 5}, {"teaminfo", Json::array()}}, "ctx"),
               ReplyError);
}

// Each teaminfo element is a text that has to be parsed a second time. The result may be text too:
// "0" is read as 0. A member's qq and score keep the type they came with, and to_string writes
// them back with or without quotes accordingly.
TEST(XinYueRecords, TeamMembersAreJsonTextsWithFormEncodedNicknames) {
  const Json jdata = {
      {"result", "0"},
      {"score", 12},
      {"teamid", "7000001"},
      {"teaminfo", {R"({"sqq": "100000001", "nickname": "%E8%B4%A6%E5%8F%B7+1", "score": "4"})",
                    R"({"sqq": 100000002, "nickname": "b", "score": 8})"}}};
  const XinYueTeamInfo team = parse_teaminfo(jdata, "ctx");
  EXPECT_EQ(team.result, 0);
  EXPECT_EQ(team.score, 12);
  // ASSERT stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(team.members.size(), 2u);
  EXPECT_EQ(team.members[0].qq, "100000001");
  EXPECT_EQ(team.members[0].nickname, "账号 1");
  EXPECT_EQ(team.members[0].score, "4");
  EXPECT_EQ(team.members[1].qq, 100000002);
  EXPECT_EQ(team.to_string(),
            R"({"result": 0, "id": "7000001", "score": 12, "members": [{"qq": "100000001", "nickname": "账号 1", "score": "4"}, {"qq": 100000002, "nickname": "b", "score": 8}]})");

  Json broken = jdata;
  // The braces make a list of one text, hence index 0 in the expected message.
  broken["teaminfo"] = {"not json"};
  try {
    parse_teaminfo(broken, "查询队伍");
    ADD_FAILURE() << "a member text that isn't JSON";
  } catch (const ReplyError& e) {
    EXPECT_STREQ(e.what(), "查询队伍：回复中的 modRet.jData.teaminfo[0] 不是 JSON：not json");
  }
  // A member whose values nest deeper than any reply: refused, as copying it would exhaust the stack.
  broken["teaminfo"] = {R"({"sqq": )" + std::string(100000, '[') + std::string(100000, ']') +
                        R"(, "nickname": "b", "score": 8})"};
  // The brackets balance, so the text is well-formed JSON and its depth is the ground for refusal.
  EXPECT_THROW(parse_teaminfo(broken, "ctx"), ReplyError);
}

// With result 1 the reply may lack score, teamid and teaminfo: parsing succeeds and leaves the id
// and members empty. Callers have to look at result before using them.
TEST(XinYueRecords, RefusedTeamKeepsOnlyTheResult) {
  const XinYueTeamInfo team = parse_teaminfo({{"result", 1}, {"msg", "队伍不存在"}}, "ctx");
  EXPECT_EQ(team.result, 1);
  EXPECT_EQ(team.id, "");
  EXPECT_TRUE(team.members.empty());
  EXPECT_THROW(parse_teaminfo({{"score", 1}}, "ctx"), ReplyError);  // no result at all
}

}  // namespace
}  // namespace kestrix
