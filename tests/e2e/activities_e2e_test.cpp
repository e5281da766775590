// The seasonal activities and gift endpoints through the real program against the stand-in: the
// female-mage activity without a token, with a valid one and with an expired one; the
// black-diamond box and page; the credit block failing; the video activity with an unbound role
// and with an answer the program can't read; the switches off; and the demo's accounts.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

constexpr const char* kGuideMarker = "【艾丽丝的密室，塔罗牌游戏】";
constexpr const char* kGuideClosing = "https://www.telerik.com/fiddler";
constexpr const char* kExpiredWarning = "dnf助手的登录态已过期，目前需要手动更新，具体操作流程如下";
// Distinct from the warning for an expired login: the tests expect one of the two and check that
// the other is absent.
constexpr const char* kNoTokenWarning =
    "未配置dnf助手相关信息，无法进行10月女法师三觉相关活动，请按照下列流程进行配置";
constexpr const char* kVideoUnbound =
    "未绑定角色，请打开dnf助手->活动->前往【征战新团本，共享好时光】活动界面进行绑定，然后重新运行程序";
constexpr const char* kCreditDown = "腾讯游戏信用这个经常挂掉<_<不过问题不大，反正每月只能领一次";

// In the order of sending, as whole lists are compared. The first flow is the query, which goes
// out even without a token; the full list has 14 flows, the number that the test of the expired
// token counts.
const std::vector<std::string> kMageFlows = {"712497", "712951", "712970", "712971", "712972",
                                             "712973", "712974", "712975", "712977", "712978",
                                             "712981", "713370", "712623", "710474"};
// 125888 stands here twice: first as the check whether a role is bound, then as the claim of its
// own reward. Seven rewards therefore take eight requests.
const std::vector<std::string> kVideoModules = {"125888", "125888", "125890", "125911",
                                                "125905", "125906", "125908", "125907"};

// One account of a test: its part of config.toml and of the stand-in's scenario.
struct ActivityAccount {
  ActivityAccount(std::string name_, std::string qq_) : name(std::move(name_)), qq(std::move(qq_)) {}

  std::string name;
  std::string qq;
  // Every activity is on by default; a test turns off those it doesn't want in its output or
  // journal.
  bool heizuan = true, credit = true, mage = true, video = true;
  // An empty token means an account without a helper login. The nickname contains a space so that
  // its encoding in the request can be checked.
  std::string token, userId = "700000001", nickName = "勇士 小明";
  bool cannot_band_dnf = false;
  Json scenario = Json::object();     // members beyond qq, name and skey
  Json activities = Json::object();   // patch of the account's activity state

  // Built from the last six digits, so 200000001 gives @Act000001 and each account has its own
  // value. A number shorter than six digits would make substr throw.
  std::string skey() const { return "@Act" + qq.substr(qq.size() - 6); }
  // Pads the number with zeros on the left to ten digits: 200000001 becomes o0200000001.
  std::string uin() const { return fmt::format("o{:0>10}", qq); }
};

// The values go between quotes without escaping, so names and tokens must not contain quotes or
// backslashes.
std::string config_toml(const std::vector<ActivityAccount>& accounts) {
  std::string text =
      "[common]\ncheck_update_on_start = false\nshow_support_pic = false\n"
      "[common.retry]\nrequest_wait_time = 0\nretry_wait_time = 0.1\nmax_retry_count = 2\n";
  for (const ActivityAccount& a : accounts) {
    // In TOML the tables below belong to the latest [[account_configs]] entry, so an account's
    // sections have to follow its own header before the next account begins.
    text += fmt::format("\n[[account_configs]]\nname = \"{}\"\nlogin_mode = \"by_hand\"\ncannot_band_dnf = {}\n",
                        a.name, a.cannot_band_dnf);
    text += fmt::format(
        "[account_configs.function_switches]\nget_djc = false\nget_xinyue = false\nget_xinyue_sailiyam = false\n"
        "get_heizuan_gift = {}\nget_credit_xinyue_gift = {}\nget_dnf_female_mage_awaken = {}\nget_qq_video = {}\n",
        a.heizuan, a.credit, a.mage, a.video);
    text += fmt::format("[account_configs.account_info]\nuin = \"{}\"\nskey = \"{}\"\n", a.uin(), a.skey());
    text += fmt::format("[account_configs.dnf_helper_info]\nuserId = \"{}\"\nnickName = \"{}\"\ntoken = \"{}\"\n",
                        a.userId, a.nickName, a.token);
  }
  return text;
}

// A stand-in in a fresh directory with the accounts loaded, and config.toml written for them.
class ActivitiesRun {
 public:
  explicit ActivitiesRun(const std::vector<ActivityAccount>& accounts) : sim_(dir_.path()) {
    Json list = Json::array();
    for (const ActivityAccount& a : accounts) {
      Json entry = {{"qq", a.qq}, {"name", a.name}, {"skey", a.skey()}};
      // Copied after the basic members, so a test's scenario can also replace one of those.
      for (const auto& [key, value] : a.scenario.items()) entry[key] = value;
      list.push_back(entry);
    }
    sim_.load_scenario({{"accounts", list}});
    for (const ActivityAccount& a : accounts) {
      Json patch = a.activities;
      if (!a.token.empty())
        patch["female_mage"].update({{"token", a.token}, {"userId", a.userId}, {"nickName", a.nickName}});
      // The address names the account by its number, so the scenario with the accounts has to be
      // loaded first.
      if (!patch.empty()) sim_.post("/__sim/activities/account/" + a.qq, patch);
    }
    write_file(dir_.path() / "config.toml", config_toml(accounts));
  }

  RunResult run(const std::vector<std::string>& extra_env = {}) {
    return run_kestrix(dir_.path(), std::chrono::seconds(120), extra_env);
  }
  Sim& sim() { return sim_; }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  Sim sim_;
};

// The female-mage requests of the journal.
std::vector<Json> mage_requests(const Json& journal) {
  return journal_requests(journal, "iActivityId=336524");
}

std::vector<std::string> flow_ids(const std::vector<Json>& requests) {
  std::vector<std::string> ids;
  for (const Json& r : requests) ids.push_back(form_value(r.at("body"), "iFlowId"));
  return ids;
}

std::vector<std::string> video_modules(const Json& journal) {
  std::vector<std::string> modules;
  // The video activity carries its module in the query of the address, while the flows above carry
  // theirs in the body.
  for (const Json& r : journal_requests(journal, "/fcgi-bin/asyn_activity"))
    modules.push_back(query_value(r.at("target"), "module_id"));
  return modules;
}

void expect_nothing_rejected(const Json& journal) {
  // A request without the member counts as accepted; for others the whole entry is printed with
  // the failure.
  for (const Json& r : journal) EXPECT_EQ(r.value("rejected", ""), "") << r.dump();
}

TEST(ActivitiesE2E, EveryStepClaimsInOrderWithAValidToken) {
  ActivityAccount a{"活动账号", "200000001"};
  a.token = "E2eHelperToken77";
  a.activities = {{"female_mage", {{"week_signins", 3}}}, {"video", {{"system_error", {"125911"}}}}};
  ActivitiesRun run({a});
  // An iRet of "700" that comes with another message is no expired login.
  run.sim().fault({{"host", "ams_comm_host"}, {"kind", "result_code"}, {"member", "flowRet.iRet"}, {"value", "700"}});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const std::string& out = result.output;
  expect_in_order(out, {
      "黑钻礼包",
      "领取每月黑钻等级礼包",
      "腾讯游戏信用相关礼包",
      "每月信用星级礼包",
      "腾讯游戏信用-高信用即享礼包",
      "腾讯游戏信用-高信用&游戏家即享礼包",
      "10月女法师三觉",
      "回归礼包",
      "qq视频活动",
      "累积15天"
  });
  EXPECT_EQ(count_of(out, kExpiredWarning), 0u);
  EXPECT_EQ(count_of(out, kGuideMarker), 0u);
  EXPECT_EQ(count_of(out, "【需要修复这个】不知道为啥这个操作失败了"), 1u);
  EXPECT_EQ(count_of(out, kVideoUnbound), 0u);

  const Json journal = run.sim().journal();
  expect_nothing_rejected(journal);
  EXPECT_EQ(journal_requests(journal, "actIdList=44c24e", "dnfact").size(), 1u);
  EXPECT_EQ(journal_requests(journal, "actIdList=13c48b", "dnfact").size(), 1u);
  const auto credit = journal_requests(journal, "credit_xinyue_gift", "gamecredit");
  ASSERT_EQ(credit.size(), 2u);
  EXPECT_EQ(query_value(credit[0].at("target"), "gift_group"), "1");
  EXPECT_EQ(query_value(credit[1].at("target"), "gift_group"), "2");

  const auto mage = mage_requests(journal);
  EXPECT_EQ(flow_ids(mage), kMageFlows);
  ASSERT_FALSE(mage.empty());
  const std::string body = mage[1].at("body");
  EXPECT_EQ(form_value(body, "nickName"), "%E5%8B%87%E5%A3%AB+%E5%B0%8F%E6%98%8E");
  EXPECT_EQ(form_value(body, "token"), a.token);
  EXPECT_EQ(form_value(body, "userId"), a.userId);
  EXPECT_EQ(form_value(body, "uin"), a.qq);
  const Json state = run.sim().get("/__sim/activities").at("accounts").at(a.qq).at("female_mage");
  EXPECT_EQ(state.at("rewards").size(), 10u);
  EXPECT_EQ(state.at("draws_done"), 1);
  EXPECT_EQ(state.at("returning_taken"), false);  // not a returning player: refused, and the list went on

  const auto video = journal_requests(journal, "/fcgi-bin/asyn_activity", "videoact");
  EXPECT_EQ(video_modules(journal), kVideoModules);
  for (const Json& r : video) {
    const std::string cookie = r.at("headers").at("Cookie");
    EXPECT_NE(cookie.find(fmt::format("skey={};; appid=3000501; main_login=qq; vuserid=", a.skey())),
              std::string::npos)
        << cookie;
    EXPECT_TRUE(cookie.ends_with("vuserid=")) << cookie;  // no video login is known
  }

  // The helper token and the skey never reach a log line.
  for (const std::string* text : {&result.output, &result.log}) {
    EXPECT_EQ(text->find(a.token), std::string::npos);
    EXPECT_EQ(text->find(a.skey()), std::string::npos);
  }
}

TEST(ActivitiesE2E, WithoutATokenOnlyTheQueryIsSentAndWithoutARoleNothing) {
  ActivityAccount no_token{"无令牌", "200000002"};
  ActivityAccount no_role{"无角色", "200000003"};
  no_role.token = "E2eOtherToken";
  no_role.cannot_band_dnf = true;
  no_role.scenario = {{"djc", {{"roles", {"yxzj"}}}}};
  ActivitiesRun run({no_token, no_role});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const Json journal = run.sim().journal();
  expect_nothing_rejected(journal);
  const auto mage = mage_requests(journal);
  ASSERT_EQ(mage.size(), 1u);
  EXPECT_EQ(flow_ids(mage), std::vector<std::string>{"712497"});
  EXPECT_EQ(form_value(mage[0].at("body"), "token"), "");
  EXPECT_NE(mage[0].at("headers").at("Cookie").get<std::string>().find(no_token.uin()), std::string::npos);

  const std::string& out = result.output;
  expect_in_order(out, {
      "开始处理第1个账户(无令牌)",
      "查询\t",
      kNoTokenWarning,
      kGuideMarker,
      kGuideClosing,
      "开始处理第2个账户(无角色)",
      "未在道聚城绑定dnf角色信息，将跳过本活动，请移除配置或前往绑定"
  });
  EXPECT_EQ(count_of(out, kGuideMarker), 1u);
  EXPECT_EQ(count_of(out, kExpiredWarning), 0u);
  // The guide shows no credentials of the user's.
  EXPECT_EQ(out.find("E2eOtherToken"), std::string::npos);
  EXPECT_EQ(out.find(no_token.userId), std::string::npos);
}

TEST(ActivitiesE2E, AnExpiredTokenWarnsAfterEveryFlowAndAllFlowsAreSent) {
  ActivityAccount a{"过期账号", "200000004"};
  a.token = "E2eStaleToken";
  a.activities = {{"female_mage", {{"token_valid", false}}}};
  ActivitiesRun run({a});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const Json journal = run.sim().journal();
  expect_nothing_rejected(journal);
  EXPECT_EQ(flow_ids(mage_requests(journal)), kMageFlows);

  // Each flow's answer is followed by the warning and the whole guide before the next flow.
  const std::string& out = result.output;
  EXPECT_EQ(count_of(out, kExpiredWarning), 14u);
  EXPECT_EQ(count_of(out, kGuideMarker), 14u);
  EXPECT_EQ(count_of(out, kGuideClosing), 14u);
  std::size_t pos = out.find("10月女法师三觉");
  const std::vector<std::string> labels = {"查询", "时间的引导石 * 10", "魂灭结晶礼盒 (200个)", "神秘契约礼盒 (1天)",
                                           "抗疲劳秘药 (10点)", "装备品级调整箱礼盒 (1个)", "复活币礼盒 (1个)",
                                           "神秘的符文原石", "成长胶囊 (50百分比) (Lv50~99)", "黑钻(3天)",
                                           "本职业稀有护石神秘礼盒", "每周签到3/5/7次时获得娃娃机抽奖次数",
                                           "娃娃机抽奖", "回归礼包"};
  for (const std::string& label : labels) {
    pos = expect_in_order(out, {label + "\t", kExpiredWarning, kGuideMarker, kGuideClosing}, pos);
  }
  EXPECT_EQ(count_of(out, kNoTokenWarning), 0u);
}

TEST(ActivitiesE2E, UnboundBlackDiamondRoleShowsTheBoxThenOpensThePage) {
  ActivityAccount a{"黑钻账号", "200000005"};
  a.credit = a.mage = a.video = false;
  a.activities = {{"lottery", {{"heizuan_role_bound", false}}}};
  ActivitiesRun run({a});
  // xdg-open stands in for the default browser: it notes the address it was asked to open.
  const fs::path bin = run.dir() / "bin";
  const fs::path opened = run.dir() / "opened.txt";
  write_file(bin / "xdg-open", fmt::format("#!/bin/sh\necho \"$@\" >> '{}'\n", opened.string()));
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);

  const RunResult result = run.run({"PATH=" + bin.string() + ":" + std::getenv("PATH")});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const std::string& out = result.output;
  expect_in_order(out, {
      "领取每月黑钻等级礼包\t",
      "提示",
      "领取每月黑钻等级礼包失败，请先前往黑钻页面绑定角色信息",
      "若无需该功能，可前往配置文件自行关闭该功能",
      "未启用领取腾讯游戏信用相关礼包功能，将跳过"  // the run went on
  });

  const std::string page = fmt::format("https://{}/act/blackDiamond/gift.shtml",
                                       run.sim().info().at("hosts").at("dnf_site_host").get<std::string>());
  for (int i = 0; i < 50 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(opened));
  // The page first; the support picture of the week's first run may follow at the end.
  const std::string addresses = read_file(opened);
  EXPECT_EQ(addresses.substr(0, addresses.find('\n')), page) << addresses;
  EXPECT_EQ(count_of(addresses, "https://"), 1u) << addresses;
}

TEST(ActivitiesE2E, AFailingHighCreditRequestEndsTheCreditStepNormally) {
  ActivityAccount a{"信用账号", "200000006"};
  a.heizuan = a.mage = false;
  ActivitiesRun run({a});
  run.sim().fault({{"host", "game_credit_host"}, {"kind", "html"}});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const Json journal = run.sim().journal();
  EXPECT_EQ(journal_requests(journal, "actIdList=13c48b", "dnfact").size(), 1u);
  EXPECT_EQ(journal_requests(journal, "credit_xinyue_gift", "gamecredit").size(), 1u);  // no second request

  const std::string& out = result.output;
  expect_in_order(out, {
      "每月信用星级礼包\t",
      kCreditDown,
      "qq视频活动",  // the run goes on with the video activity
      "全部账号操作已经成功完成"
  });
  EXPECT_EQ(count_of(out, "腾讯游戏信用-高信用&游戏家即享礼包"), 0u);
  EXPECT_EQ(video_modules(journal), kVideoModules);
}

TEST(ActivitiesE2E, AnUnboundVideoRoleIsToldAndAllSevenRewardsAreStillClaimed) {
  ActivityAccount a{"视频账号", "200000007"};
  a.heizuan = a.credit = a.mage = false;
  a.activities = {{"video", {{"bound", false}}}};
  ActivitiesRun run({a});
  run.sim().post("/__sim/activities/settings", {{"video_sys_code_text", true}});  // "-904" as a text

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const Json journal = run.sim().journal();
  expect_nothing_rejected(journal);
  EXPECT_EQ(video_modules(journal), kVideoModules);

  // The check's answer shows only in the log file; the warning comes before the seven claims.
  const std::string& out = result.output;
  expect_in_order(out, {
      "qq视频活动",
      kVideoUnbound,
      "若无需该功能，可前往配置文件自行关闭该功能",
      "幸运勇士礼包\t", "勇士见面礼-礼包\t", "勇士见面礼-令牌\t", "在线30分钟\t", "累积3天\t", "累积7天\t",
      "累积15天\t"
  });
  EXPECT_EQ(count_of(out, "幸运勇士礼包\t"), 1u);
  EXPECT_EQ(count_of(result.log, "幸运勇士礼包\t"), 2u);
}

TEST(ActivitiesE2E, AVideoAnswerWithoutSysCodeEndsTheRunWithStatus1) {
  ActivityAccount a{"坏答复账号", "200000008"};
  a.heizuan = a.credit = a.mage = false;
  ActivitiesRun run({a});
  // Removes the code that tells whether a role is bound. The fault already hits the check, the
  // first video request.
  run.sim().fault({{"host", "video_activity_host"}, {"kind", "drop_member"}, {"member", "data.sys_code"}});

  const RunResult result = run.run();
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find("运行过程中出现未捕获的异常"), std::string::npos) << result.output;
  // The run ends at the check, so none of the seven claims is sent.
  EXPECT_EQ(video_modules(run.sim().journal()), std::vector<std::string>{"125888"});
  EXPECT_EQ(result.output.find("全部账号操作已经成功完成"), std::string::npos);
}

TEST(ActivitiesE2E, SwitchesOffSkipEveryStepAndSendNothing) {
  ActivityAccount a{"全关账号", "200000009"};
  a.heizuan = a.credit = a.mage = a.video = false;
  a.token = "E2eUnusedToken";
  ActivitiesRun run({a});

  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const std::string& out = result.output;
  expect_in_order(out, {
      "黑钻礼包",
      "未启用领取每月黑钻等级礼包功能，将跳过",
      "腾讯游戏信用相关礼包",
      "未启用领取腾讯游戏信用相关礼包功能，将跳过",
      "10月女法师三觉",
      "未启用领取10月女法师三觉活动合集功能，将跳过",
      "qq视频活动",
      "未启用领取qq视频活动功能，将跳过"
  });

  const Json journal = run.sim().journal();
  for (const char* host : {"dnfact", "gamecredit", "videoact"})
    EXPECT_TRUE(journal_requests(journal, "/", host).empty()) << host;
  EXPECT_TRUE(mage_requests(journal).empty());
}

// The stand-in's own configuration, as the demo runs it: the first account has a helper login,
// the second none and an unbound video role.
TEST(ActivitiesE2E, TheDemoAccountsRunTheActivities) {
  TempDir dir;
  Sim sim(dir.path());
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const Json journal = sim.journal();
  expect_nothing_rejected(journal);
  std::vector<std::string> first, second;
  for (const Json& r : mage_requests(journal)) {
    const std::string uin = form_value(r.at("body"), "uin");
    (uin == "100000001" ? first : second).push_back(form_value(r.at("body"), "iFlowId"));
  }
  EXPECT_EQ(first, kMageFlows);
  EXPECT_EQ(second, std::vector<std::string>{"712497"});
  EXPECT_EQ(journal_requests(journal, "actIdList=44c24e", "dnfact").size(), 2u);
  EXPECT_EQ(journal_requests(journal, "credit_xinyue_gift", "gamecredit").size(), 4u);
  EXPECT_EQ(video_modules(journal).size(), 2 * kVideoModules.size());

  const std::string& out = result.output;
  expect_in_order(out, {
      "开始处理第2个账户(账号二)",
      kNoTokenWarning,
      kGuideMarker,
      kVideoUnbound
  });
  EXPECT_EQ(count_of(out, kGuideMarker), 1u);
  EXPECT_EQ(count_of(out, kVideoUnbound), 1u);
}

}  // namespace
}  // namespace e2e
