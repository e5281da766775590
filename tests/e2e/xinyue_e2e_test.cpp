// The XinYue club through the real program against the stand-in: fixed teams walked across
// their members (creating, joining, a dissolved or full stored team, a refused join or creation,
// a damaged team id file, a member already in a team),
// the gifts chosen by level and whitelist, the hour gate, the team-award phase, the Sailiyam step
// with its visits, pauses, work log and wage, an unbound Sailiyam role, and the account overview
// before and after the run against the stand-in's bookkeeping.
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

// One account of a test: its scenario entry and its part of config.toml.
struct ClubAccount {
  std::string name;
  std::string qq;
  std::string ops_toml = kOneTask;
  bool get_xinyue = true;
  bool get_xinyue_sailiyam = false;

  static constexpr const char* kOneTask =
      "[[account_configs.xinyue_operations]]\niFlowId = \"512490\"\nsFlowName = \"每日登录游戏\"\n";

  std::string skey() const { return "@Xy" + qq.substr(qq.size() - 7); }
  std::string uin() const { return fmt::format("o{:0>10}", qq); }
};

// `common_keys` go into [common], `xinyue_keys` into [common.xinyue], `tables` (fixed teams) after.
std::string config_toml(const std::vector<ClubAccount>& accounts, const std::string& common_keys,
                        const std::string& xinyue_keys, const std::string& tables) {
  std::string text = "[common]\ncheck_update_on_start = false\nshow_support_pic = false\n" + common_keys +
                     "\n[common.retry]\nrequest_wait_time = 0\nretry_wait_time = 0.1\n" +
                     "\n[common.xinyue]\n_sailiyam_wait_time = 0\n" + xinyue_keys + "\n" + tables;
  for (const ClubAccount& a : accounts) {
    text += fmt::format("\n[[account_configs]]\nname = \"{}\"\n", a.name);
    text += fmt::format(
        "[account_configs.function_switches]\nget_djc = false\nget_xinyue = {}\nget_credit_xinyue_gift = false\n"
        "get_heizuan_gift = false\nget_xinyue_sailiyam = {}\nget_qq_video = false\n"
        "get_dnf_female_mage_awaken = false\n",
        a.get_xinyue, a.get_xinyue_sailiyam);
    text += fmt::format("[account_configs.account_info]\nuin = \"{}\"\nskey = \"{}\"\n", a.uin(), a.skey());
    text += a.ops_toml;
  }
  return text;
}

// The fixed team "1" of three QQ numbers, as a [[common.fixed_teams]] table.
std::string fixed_team_toml(const std::vector<std::string>& members) {
  return fmt::format("[[common.fixed_teams]]\nenable = true\nid = \"1\"\nmembers = [\"{}\"]\n",
                     fmt::join(members, "\", \""));
}

// A club or Sailiyam flow the stand-in received.
struct Flow {
  std::string qq;  // of the cookie's uin
  std::string activity;
  std::string flow;
  std::string body;
  std::string field(const std::string& key) const { return form_value(body, key); }
};

// Drops the escape codes of the console's colours.
std::string plain(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

class ClubRun {
 public:
  // Settings beyond the defaults go where config_toml() puts them.
  explicit ClubRun(const std::vector<ClubAccount>& accounts, const std::string& common_keys = "",
                   const std::string& xinyue_keys = "", const std::string& tables = "")
      : sim_(dir_.path()) {
    Json list = Json::array();
    for (const ClubAccount& a : accounts) list.push_back({{"qq", a.qq}, {"name", a.name}, {"skey", a.skey()}});
    sim_.load_scenario({{"accounts", list}});
    write_file(dir_.path() / "config.toml", config_toml(accounts, common_keys, xinyue_keys, tables));
  }

  RunResult run(const std::vector<std::string>& env = {}) {
    return run_kestrix(dir_.path(), std::chrono::seconds(120), env);
  }
  Sim& sim() { return sim_; }
  const fs::path& dir() const { return dir_.path(); }

  Json club() { return sim_.get("/__sim/xinyue"); }
  Json member(const std::string& qq) {
    const Json state = club();
    for (const Json& m : state.at("members"))
      if (m.at("qq") == qq) return m;
    ADD_FAILURE() << "the stand-in's club has no member " << qq << ": " << state.dump();
    return Json::object();
  }
  void patch_member(const std::string& qq, const Json& patch) { sim_.post("/__sim/xinyue/member/" + qq, patch); }
  std::string put_team(const Json& team) { return sim_.post("/__sim/xinyue/team", team).at("id"); }

  // The club (166962) and Sailiyam (339263) flows received, in order.
  std::vector<Flow> flows() {
    std::vector<Flow> out;
    for (const Json& r : sim_.journal()) {
      const std::string target = r.at("target");
      if (target.rfind("/ams/ame/amesvr", 0) != 0) continue;
      const std::string activity = form_value(target.substr(target.find('?') + 1), "iActivityId");
      if (activity != "166962" && activity != "339263") continue;
      EXPECT_EQ(r.value("rejected", ""), "") << r.dump();
      const std::string cookie = r.at("headers").value("Cookie", "");
      const std::smatch m = [&] {
        std::smatch match;
        std::regex_search(cookie, match, std::regex("uin=o0*(\\d+)"));
        return match;
      }();
      Flow f{m.size() > 1 ? m[1].str() : "", activity, form_value(r.at("body"), "iFlowId"), r.at("body")};
      out.push_back(f);
    }
    return out;
  }
  // The flow ids one account sent, in order.
  std::vector<std::string> flow_ids(const std::string& qq) {
    std::vector<std::string> ids;
    for (const Flow& f : flows())
      if (f.qq == qq) ids.push_back(f.flow);
    return ids;
  }

  std::string teamid_file() { return read_file(dir_.path() / ".db" / ".teamid.1.json"); }
  void write_teamid_file(const std::string& remote) {
    write_file(dir_.path() / ".db" / ".teamid.1.json",
               fmt::format(R"({{"fixed_teamid": "1", "remote_teamid": "{}"}})", remote));
  }

 private:
  TempDir dir_;
  Sim sim_;
};

// The rows of the overview under `caption`: each row's cells split at blanks.
std::vector<std::vector<std::string>> overview_rows(const std::string& output, const std::string& caption) {
  std::vector<std::vector<std::string>> rows;
  const std::string text = plain(output);
  const std::size_t pos = text.find(caption);
  if (pos == std::string::npos) return rows;
  std::istringstream lines(text.substr(pos));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.find("show_accounts_status") == std::string::npos) {
      if (line.find("show_head_line") != std::string::npos && !rows.empty()) break;
      continue;
    }
    std::istringstream cells(line.substr(line.find(": ") + 2));
    std::vector<std::string> row;
    for (std::string cell; cells >> cell;) row.push_back(cell);
    if (!row.empty() && row[0] != "序号") rows.push_back(row);
  }
  return rows;
}

std::size_t position(const std::string& text, const std::string& part, std::size_t from = 0) {
  const std::size_t at = text.find(part, from);
  EXPECT_NE(at, std::string::npos) << "missing: " << part;
  return at == std::string::npos ? from : at;
}

const std::vector<std::string> kTeamQqs = {"200000001", "200000002", "200000003"};

// Three members of one fixed team, walked in configuration order: the first creates the team
// and stores its id, the others join it; the daily tasks fill the team's points, the team-award
// phase queries the team and takes the reward with each member's level; the overview shows the
// stand-in's beans, points and team progress before and after.
TEST(XinYueE2E, FixedTeamIsCreatedByTheFirstMemberAndJoinedByTheOthers) {
  std::vector<ClubAccount> accounts = {{"队长", kTeamQqs[0]}, {"队员二", kTeamQqs[1]}, {"队员三", kTeamQqs[2]}};
  accounts[2].ops_toml +=
      "\n[[account_configs.xinyue_operations]]\niFlowId = \"512491\"\nsFlowName = \"每日通关副本\"\n"
      "\n[[account_configs.xinyue_operations]]\niFlowId = \"512492\"\nsFlowName = \"每周副本\"\n";
  ClubRun run(accounts, "", "", fixed_team_toml(kTeamQqs));
  run.patch_member(kTeamQqs[0], {{"xytype", 6}, {"score", 100}});
  run.patch_member(kTeamQqs[1], {{"xytype", 2}, {"score", 7}});
  run.patch_member(kTeamQqs[2], {{"xytype", 5}, {"score", 0}});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const Json club = run.club();
  ASSERT_EQ(club.at("teams").size(), 1u) << club.dump();
  const Json& team = club.at("teams")[0];
  EXPECT_EQ(team.at("members"), Json(kTeamQqs));
  const std::string id = team.at("id");
  EXPECT_EQ(run.teamid_file(), fmt::format(R"({{"fixed_teamid": "1", "remote_teamid": "{}"}})", id));

  // Joining: the first creates, the others look the stored id up and join.
  const std::vector<std::string> join_flows = {"513818", "513919", "513803"};
  auto first_flows = [&](const std::string& qq, std::size_t n) {
    auto ids = run.flow_ids(qq);
    // The start overview's two queries come first.
    ids.erase(ids.begin(), ids.begin() + 2);
    ids.resize(std::min(ids.size(), n));
    return ids;
  };
  EXPECT_EQ(first_flows(kTeamQqs[0], 2), (std::vector<std::string>{"513818", "513512"}));
  EXPECT_EQ(first_flows(kTeamQqs[1], 3), join_flows);
  EXPECT_EQ(first_flows(kTeamQqs[2], 3), join_flows);
  for (const Flow& f : run.flows()) {
    if (f.flow == "513919" || f.flow == "513803") {
      EXPECT_EQ(f.field("teamid"), id);
    }
  }
  const std::string out = plain(result.output);
  EXPECT_NE(out.find("成功加入远程队伍，队伍信息为{\"result\": 0, \"id\": \"" + id + "\""), std::string::npos);

  // Team award: the query then the reward, with the member's page level; each reward taken.
  for (const auto& [qq, level] : std::vector<std::pair<std::string, std::string>>{
           {kTeamQqs[0], "6"}, {kTeamQqs[1], "1"}, {kTeamQqs[2], "5"}}) {
    std::vector<Flow> own;
    for (const Flow& f : run.flows())
      if (f.qq == qq) own.push_back(f);
    std::size_t reward = 0;
    while (reward < own.size() && own[reward].flow != "514385") ++reward;
    ASSERT_TRUE(reward > 0 && reward < own.size()) << qq;
    EXPECT_EQ(own[reward - 1].flow, "513818");
    EXPECT_EQ(own[reward - 1].field("lqlevel"), level);
    EXPECT_EQ(own[reward].field("lqlevel"), level);
    EXPECT_TRUE(run.member(qq).at("team_reward_taken")) << qq;
  }
  EXPECT_NE(out.find("------------开始尝试为第3个账户(队员三)领取心悦组队奖励------------"), std::string::npos);
  EXPECT_NE(out.find("6.2 心悦操作： 领取组队奖励(1/1)"), std::string::npos);

  // Points: 4 for each member's task, 6 and 10 more for the third; the team is capped at 20.
  EXPECT_EQ(team.at("score"), 20);
  EXPECT_NE(out.find("账号 队长 当前队伍进度为 4/20"), std::string::npos);
  EXPECT_NE(out.find("账号 队员三 本次心悦相关操作共获得 20 个成就点（ 0 -> 20 ）"), std::string::npos);
  EXPECT_NE(out.find("账号 队员三 当前队伍进度为 20/20"), std::string::npos);

  // The overview, before and after, against the stand-in's bookkeeping.
  const Json state = run.sim().get("/__sim/state");
  const auto before = overview_rows(result.output, "启动时展示账号概览");
  const auto after = overview_rows(result.output, "运行完毕展示账号概览");
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  const std::vector<std::int64_t> scores_before = {100, 7, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& account = state.at("accounts")[i];
    const std::string balance = std::to_string(account.at("balance").get<std::int64_t>());
    const std::string allin = std::to_string(account.at("allin").get<std::int64_t>());
    EXPECT_EQ(before[i], (std::vector<std::string>{std::to_string(i + 1), accounts[i].name, "启用", balance, allin,
                                                   std::to_string(scores_before[i]), "无队伍"}));
    EXPECT_EQ(after[i], (std::vector<std::string>{std::to_string(i + 1), accounts[i].name, "启用", balance, allin,
                                                  std::to_string(run.member(kTeamQqs[i]).at("score").get<int>()),
                                                  "[1]20/20"}));
  }
}

// A stored id whose team is gone (dissolved with the week) or full: a new team is created and
// the file overwritten. An account already in a team stores that team and sends no join or create.
TEST(XinYueE2E, StoredTeamThatIsGoneOrFullIsReplaced) {
  for (const std::string kind : {"dissolved", "full"}) {
    SCOPED_TRACE(kind);
    ClubRun run({{"队长", kTeamQqs[0]}}, "", "", fixed_team_toml(kTeamQqs));
    const std::string stored = run.put_team({{"members", {"300000001", "300000002", "300000003"}}});
    if (kind == "dissolved") run.sim().post("/__sim/xinyue/dissolve", Json::object());
    run.write_teamid_file(stored);

    const RunResult result = run.run();
    ASSERT_EQ(result.exit_status, 0) << result.output;
    auto ids = run.flow_ids(kTeamQqs[0]);
    ids.erase(ids.begin(), ids.begin() + 2);
    const std::vector<std::string> want =
        kind == "full" ? std::vector<std::string>{"513818", "513919", "513803", "513512"}
                       : std::vector<std::string>{"513818", "513919", "513512"};
    ids.resize(want.size());
    EXPECT_EQ(ids, want);
    const Json club = run.club();
    std::string created;
    for (const Json& t : club.at("teams"))
      if (t.at("members") == Json::array({kTeamQqs[0]})) created = t.at("id");
    ASSERT_FALSE(created.empty()) << club.dump();
    EXPECT_NE(created, stored);
    EXPECT_EQ(run.teamid_file(), fmt::format(R"({{"fixed_teamid": "1", "remote_teamid": "{}"}})", created));
    EXPECT_NE(plain(result.output).find("远程队伍=" + stored + "已失效，应该是新的一周自动解散了，将重新创建队伍"),
              std::string::npos);
  }
}

// A join that the club answers with a non-zero result and no team is a failed join: the member
// goes on to create a team. A creation refused the same way is logged as a failure and leaves
// the stored id as it was.
TEST(XinYueE2E, RefusedJoinOrCreationIsNoSuccess) {
  for (const bool creation_refused : {false, true}) {
    SCOPED_TRACE(creation_refused ? "join and creation refused" : "join refused");
    ClubRun run({{"队长", kTeamQqs[0]}}, "", "", fixed_team_toml(kTeamQqs));
    const std::string stored = run.put_team({{"members", {"300000001"}}});
    run.write_teamid_file(stored);
    Json settings = {{"join_refusal", 5}};
    if (creation_refused) settings["create_refusal"] = 3;
    run.sim().post("/__sim/xinyue/settings", settings);

    const RunResult result = run.run();
    ASSERT_EQ(result.exit_status, 0) << result.output;
    auto ids = run.flow_ids(kTeamQqs[0]);
    ids.erase(ids.begin(), ids.begin() + 2);
    const std::vector<std::string> want = {"513818", "513919", "513803", "513512"};
    ids.resize(want.size());
    EXPECT_EQ(ids, want);

    const std::string out = plain(result.output);
    EXPECT_EQ(out.find("成功加入远程队伍"), std::string::npos) << out;
    EXPECT_NE(out.find("加入远程队伍=" + stored + "被拒绝，队伍信息为{\"result\": 5, \"id\": \"\""), std::string::npos)
        << out;
    const Json club = run.club();
    std::string created;
    for (const Json& t : club.at("teams"))
      if (t.at("members") == Json::array({kTeamQqs[0]})) created = t.at("id");
    if (creation_refused) {
      EXPECT_EQ(created, "") << club.dump();
      EXPECT_EQ(run.teamid_file(), fmt::format(R"({{"fixed_teamid": "1", "remote_teamid": "{}"}})", stored));
      EXPECT_NE(result.log.find("ERROR: 创建小队失败，本地保存的固定队信息保持不变，队伍信息={\"result\": 3, \"id\": \"\""),
                std::string::npos)
          << result.log;
      EXPECT_EQ(out.find("创建小队并保存到本地成功"), std::string::npos);
    } else {
      ASSERT_FALSE(created.empty()) << club.dump();
      EXPECT_EQ(run.teamid_file(), fmt::format(R"({{"fixed_teamid": "1", "remote_teamid": "{}"}})", created));
      EXPECT_NE(out.find("创建小队并保存到本地成功，队伍信息={\"result\": 0, \"id\": \"" + created), std::string::npos);
    }
  }
}

// A damaged team id file (empty, a number for the id, an id that isn't digits) is named with
// what to do, taken as absent (no query by id is sent, nothing of it reaches a request) and
// written anew with the team that the member creates.
TEST(XinYueE2E, DamagedTeamIdFileIsReplacedByTheCreatedTeam) {
  const std::string damaged[] = {"", R"({"fixed_teamid": "1", "remote_teamid": 7000001})",
                                 R"({"fixed_teamid": "1", "remote_teamid": "1&KXINJ=1"})"};
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content);
    ClubRun run({{"队长", kTeamQqs[0]}}, "", "", fixed_team_toml(kTeamQqs));
    write_file(run.dir() / ".db" / ".teamid.1.json", content);

    const RunResult result = run.run();
    ASSERT_EQ(result.exit_status, 0) << result.output;
    EXPECT_NE(plain(result.output).find("本地固定队信息文件.db/.teamid.1.json已损坏（"), std::string::npos)
        << result.output;
    for (const Flow& f : run.flows()) {
      EXPECT_NE(f.flow, "513919");
      EXPECT_EQ(f.body.find("KXINJ"), std::string::npos) << f.body;
    }
    const Json club = run.club();
    std::string created;
    for (const Json& t : club.at("teams"))
      if (t.at("members") == Json::array({kTeamQqs[0]})) created = t.at("id");
    ASSERT_FALSE(created.empty()) << club.dump() << "\n" << plain(result.output);
    EXPECT_EQ(run.teamid_file(), fmt::format(R"({{"fixed_teamid": "1", "remote_teamid": "{}"}})", created));
  }
}

TEST(XinYueE2E, MemberAlreadyInATeamStoresThatTeam) {
  ClubRun run({{"队长", kTeamQqs[0]}, {"队员二", kTeamQqs[1]}}, "", "", fixed_team_toml(kTeamQqs));
  run.put_team({{"id", "555"}, {"members", {kTeamQqs[1], "300000009"}}});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // The first member finds no file and creates; the second is already in 555 and stores it.
  EXPECT_EQ(run.teamid_file(), R"({"fixed_teamid": "1", "remote_teamid": "555"})");
  for (const Flow& f : run.flows()) {
    if (f.qq == kTeamQqs[1]) {
      EXPECT_TRUE(f.flow != "513803" && f.flow != "513512" && f.flow != "513919") << f.flow;
    }
  }
  EXPECT_NE(plain(result.output).find("目前已有队伍={\"result\": 0, \"id\": \"555\""), std::string::npos);
}

// Gifts by level 4 (whitelisted), level 5 whitelisted and level 5 not; a configured operation
// with count 3 after them; an account without a fixed team skips the team steps.
TEST(XinYueE2E, GiftsFollowTheLevelAndTheWhitelist) {
  std::vector<ClubAccount> accounts = {{"四级", "200000011"}, {"五级白名单", "200000012"}, {"五级", "200000013"}};
  accounts[0].ops_toml += "count = 3\n";
  ClubRun run(accounts);
  run.patch_member("200000011", {{"xytype", 4}, {"whitelist", true}});
  run.patch_member("200000012", {{"xytype", 5}, {"whitelist", true}});
  run.patch_member("200000013", {{"xytype", 5}, {"whitelist", false}});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"200000011", {"513581", "673270", "513585", "512490", "512490", "512490"}},
      {"200000012", {"673262", "673264", "513585", "512490"}},
      {"200000013", {"513573", "673269", "513585", "512490"}},
  };
  for (const auto& [qq, want] : cases) {
    std::vector<std::string> operations;
    for (const Flow& f : run.flows()) {
      if (f.qq != qq || f.activity != "166962") continue;
      if (f.flow == "512407" || f.flow == "512411" || f.flow == "673280" || f.flow == "513818") continue;
      if (f.flow == "514385") break;  // the team-award phase
      operations.push_back(f.flow);
      EXPECT_EQ(f.field("lqlevel"), qq == "200000011" ? "1" : "5") << f.flow;
    }
    EXPECT_EQ(operations, want) << qq;
    const Json m = run.member(qq);
    EXPECT_EQ(m.at("weekly_gifts").size(), 2u) << m.dump();
    EXPECT_EQ(m.at("monthly_gifts").size(), 1u) << m.dump();
  }
  const std::string out = plain(result.output);
  std::size_t pos = 0;
  for (const char* label : {"6.2 心悦操作： 每日登录游戏(1/3)", "6.2 心悦操作： 每日登录游戏(2/3)", "6.2 心悦操作： 每日登录游戏(3/3)"})
    pos = position(out, label, pos);
  EXPECT_NE(out.find("账号 四级 本次心悦相关操作共获得 4 个成就点（ 0 -> 4 ）"), std::string::npos);
  EXPECT_NE(out.find("账号 五级 当前尚无有效心悦队伍，可考虑加入或查看文档使用本地心悦组队功能"), std::string::npos);
  EXPECT_EQ(count_of(out, "未找到本地固定队伍信息，跳过队伍相关流程"), 3u);
  EXPECT_NE(out.find("查询到的心悦道具信息为：{\"免做卡\": 2, \"双倍卡\": 2, \"刷新卡\": 3, "), std::string::npos);
}

// With submit_task_after 24 every operation is held back, gifts and team award included, while
// the queries are still sent; an account with the switch off or without operations sends nothing.
TEST(XinYueE2E, HourGateHoldsBackEveryOperation) {
  std::vector<ClubAccount> accounts = {{"早起", "200000021"}, {"关闭", "200000022"}, {"无操作", "200000023"}};
  accounts[1].get_xinyue = false;
  accounts[2].ops_toml = "";
  ClubRun run(accounts, "", "submit_task_after = 24\n");

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  auto ids = run.flow_ids("200000021");
  ids.erase(ids.begin(), ids.begin() + 2);               // start overview
  ids.resize(ids.size() - 2);                            // end overview
  EXPECT_EQ(ids, (std::vector<std::string>{"512407", "512411", "673280", "512407", "512411", "513818", "512411"}));
  const std::string out = plain(result.output);
  const std::regex held("当前时间为\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?，在本日24点之前，将不执行操作: "
                        "6\\.2 心悦操作： Y600周礼包_特邀会员\\(1/1\\)");
  EXPECT_TRUE(std::regex_search(out, held)) << out;
  for (const char* op : {"累计宝箱(1/1)", "每日登录游戏(1/1)", "查询小队信息(1/1)", "领取组队奖励(1/1)"})
    EXPECT_NE(out.find(std::string("在本日24点之前，将不执行操作: 6.2 心悦操作： ") + op), std::string::npos) << op;

  EXPECT_NE(out.find("未启用领取心悦特权专区功能，将跳过"), std::string::npos);
  EXPECT_GE(count_of(out, "未设置心悦相关操作信息，将跳过"), 2u);  // daily step and award phase
  // Beyond the overviews (two queries each) the switched-off account sends only its award phase.
  EXPECT_EQ(run.flow_ids("200000022").size(), 4u + 1u);
  EXPECT_EQ(run.flow_ids("200000023").size(), 4u);
}

// The Sailiyam step: friends visited (not the account itself), a pause after each visit and one
// before the cake, the share code, the work log, the wage of finished work; the dispatch phase
// sends Sailiyam out. An account with the switch off still visits, then stops.
TEST(XinYueE2E, SailiyamVisitsWorkLogAndWage) {
  std::vector<ClubAccount> accounts = {{"赛利亚", "200000031"}, {"只拜访", "200000032"}};
  accounts[0].get_xinyue = accounts[1].get_xinyue = false;
  accounts[0].get_xinyue_sailiyam = true;
  ClubRun run(accounts, "sailiyam_visit_target_qqs = [\"200000041\", \"200000031\", \"200000042\"]\n");
  run.patch_member("200000031", {{"sailiyam",
                                  {{"work", "done"},
                                   {"wage_package", "1497289"},
                                   {"work_log", {{"1105", "09:30", "2168439"}, {"1105", "14:00", "2168441"}}}}}});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::vector<std::string> sent;
  for (const Flow& f : run.flows()) {
    if (f.activity != "339263") continue;
    sent.push_back(f.qq + ":" + f.flow + (f.field("dzid").empty() ? "" : "@" + f.field("dzid")) +
                   (f.field("iPackageId").empty() ? "" : "#" + f.field("iPackageId")));
    EXPECT_EQ(f.field("page"), "1");
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "200000031:714307@200000041", "200000031:714307@200000042", "200000031:714230",
                      "200000031:714618", "200000031:714230", "200000031:714251", "200000031:715201",
                      "200000031:715378", "200000031:714229#1497289", "200000031:715724",
                      "200000032:714307@200000041", "200000032:714307@200000031", "200000032:714307@200000042",
                      "200000031:714255"}));
  const std::string out = plain(result.output);
  std::size_t pos = position(out, "拜访好友-200000041");
  pos = position(out, "等待五秒，防止提示操作太快", pos);
  pos = position(out, "拜访好友-200000042", pos);
  pos = position(out, "等待五秒，防止提示操作太快", pos);
  pos = position(out, "分享口令为： SLY200000031", pos);
  pos = position(out, "等待五秒，防止提示操作太快", pos);
  pos = position(out, "赛利亚打工日志如下", pos);
  pos = position(out, "11月05日：愉快的一天又开始了，是不是该来一杯咖啡？", pos);
  position(out, "11月05日：工作效率超高，能力超强，全能MVP，优秀的你，当然需要发奖金啦，奖励up；", pos);
  // Three visits of the second account, three of the first plus the one before the cake.
  EXPECT_EQ(count_of(out, "等待五秒，防止提示操作太快"), 6u);
  EXPECT_NE(out.find("未启用领取DNF进击吧赛利亚活动功能，将跳过"), std::string::npos);
  EXPECT_NE(out.find("未设置赛利亚活动，将跳过"), std::string::npos);

  const Json s = run.member("200000031").at("sailiyam");
  EXPECT_EQ(s.at("work"), "working");  // the wage taken, then sent out again
  EXPECT_EQ(s.at("wages_this_month"), 1);
  EXPECT_TRUE(s.at("cake_fed"));
  EXPECT_EQ(run.member("200000042").at("sailiyam").at("visitors"), 2);
}

// An unbound Sailiyam role opens the activity page, shows the box and ends the run with -1 after
// the final pause; no later phase runs.
TEST(XinYueE2E, UnboundSailiyamRoleEndsTheRun) {
  std::vector<ClubAccount> accounts = {{"未绑定", "200000051"}, {"后面的", "200000052"}};
  accounts[0].get_xinyue = accounts[1].get_xinyue = false;
  accounts[0].get_xinyue_sailiyam = accounts[1].get_xinyue_sailiyam = true;
  ClubRun run(accounts);
  run.patch_member("200000051", {{"sailiyam", {{"bound", false}}}});
  const fs::path bin = run.dir() / "bin";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/opened.txt\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);

  const RunResult result = run.run({"PATH=" + bin.string() + ":" + std::string(std::getenv("PATH"))});
  EXPECT_EQ(result.exit_status, 255) << result.output;
  const std::string out = plain(result.output);
  std::size_t pos = position(out, "未绑定角色，请前往DNF进击吧赛利亚活动界面进行绑定，然后重新运行程序");
  pos = position(out, "若无需该功能，可前往配置文件自行关闭该功能", pos);
  position(out, "请按任意键继续", pos);
  EXPECT_EQ(out.find("开始处理第2个账户(后面的)"), std::string::npos);
  EXPECT_EQ(out.find("尝试派赛利亚出去打工"), std::string::npos);
  EXPECT_EQ(out.find("运行完毕展示账号概览"), std::string::npos);
  EXPECT_EQ(run.flow_ids("200000051").back(), "714230");
  for (int i = 0; i < 50 && !fs::exists(bin / "opened.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string url = "https://" + run.sim().info().at("hosts").at("xinyue_site_host").get<std::string>() +
                          "/act/a20201023sailiya/index.html\n";
  EXPECT_EQ(read_file(bin / "opened.txt"), url);
}

}  // namespace
}  // namespace e2e
