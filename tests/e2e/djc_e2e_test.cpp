// The DJC app operations through the real program against the stand-in: the role-binding loop,
// the choice of "任意手游", a mobile-game name the game list lacks, the whole daily DJC routine
// with the stand-in's bean bookkeeping, the exchange retry on -9905, and the skip cases of the
// gift and the wish.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

// One account of a test: its scenario entry and its part of config.toml.
struct DjcAccount {
  DjcAccount(std::string name_, std::string qq_) : name(std::move(name_)), qq(std::move(qq_)) {}

  std::string name;
  std::string qq;
  std::string game_name = "任意手游";
  bool cannot_band_dnf = false;
  bool make_wish = true;
  std::string exchange_items_toml;  // [[account_configs.exchange_items]] tables
  Json scenario = Json::object();   // members beyond qq and skey

  std::string skey() const { return "@E2e" + qq.substr(qq.size() - 6); }
  std::string uin() const { return fmt::format("o{:0>10}", qq); }
};

std::string config_toml(const std::vector<DjcAccount>& accounts, double retry_wait_time = 0.1) {
  std::string text = fmt::format(
      "[common]\ncheck_update_on_start = false\nshow_support_pic = false\n"
      "[common.retry]\nrequest_wait_time = 0\nretry_wait_time = {}\nmax_retry_count = 3\n",
      retry_wait_time);
  for (const DjcAccount& a : accounts) {
    text += fmt::format("\n[[account_configs]]\nname = \"{}\"\nlogin_mode = \"by_hand\"\ncannot_band_dnf = {}\n",
                        a.name, a.cannot_band_dnf);
    text += fmt::format(
        "[account_configs.function_switches]\nget_djc = true\nmake_wish = {}\nget_xinyue = false\n"
        "get_credit_xinyue_gift = false\nget_heizuan_gift = false\nget_xinyue_sailiyam = false\n"
        "get_qq_video = false\nget_dnf_female_mage_awaken = false\n",
        a.make_wish);
    text += fmt::format("[account_configs.account_info]\nuin = \"{}\"\nskey = \"{}\"\n", a.uin(), a.skey());
    text += fmt::format("[account_configs.mobile_game_role_info]\ngame_name = \"{}\"\n", a.game_name);
    text += a.exchange_items_toml;
  }
  return text;
}

// A stand-in in a fresh directory with the accounts loaded, and config.toml written for them.
class DjcRun {
 public:
  DjcRun(const std::vector<DjcAccount>& accounts, const Json& service = Json::object(),
         double retry_wait_time = 0.1)
      : sim_(dir_.path()) {
    Json list = Json::array();
    for (const DjcAccount& a : accounts) {
      Json entry = {{"qq", a.qq}, {"name", a.name}, {"skey", a.skey()}};
      for (const auto& [key, value] : a.scenario.items()) entry[key] = value;
      list.push_back(entry);
    }
    Json scenario = {{"accounts", list}};
    if (!service.empty()) scenario["djc"] = service;
    sim_.load_scenario(scenario);
    write_file(dir_.path() / "config.toml", config_toml(accounts, retry_wait_time));
  }

  RunResult run() { return run_kestrix(dir_.path(), std::chrono::seconds(120)); }
  Sim& sim() { return sim_; }
  const fs::path& dir() const { return dir_.path(); }

  // The stand-in's record of an account.
  Json account(const std::string& qq) {
    const Json state = sim_.get("/__sim/state");
    for (const Json& a : state.at("accounts")) {
      if (a.at("qq") == qq) return a;
    }
    ADD_FAILURE() << "no account " << qq;
    return Json();
  }

 private:
  TempDir dir_;
  Sim sim_;
};

std::string body_value(const std::string& body, const std::string& key) {
  return query_value("?" + body, key);
}

// A short name of each DJC request: the gateway's _service, "flow:<id>" of a sign-in flow, the
// task list and its claims, "balance", "i_buy" and "delete:<key>".
std::vector<std::string> djc_steps(const Json& journal) {
  std::vector<std::string> steps;
  for (const Json& r : journal) {
    const std::string target = r.at("target");
    if (target.find("/daoju/igw/main/") == 0) {
      steps.push_back(query_value(target, "_service"));
    } else if (target.find("/ams/ame/amesvr") == 0 && query_value(target, "iActivityId") == "11117") {
      steps.push_back("flow:" + body_value(r.at("body"), "iFlowId"));
    } else if (target.find("Usertask.php") != std::string::npos) {
      const std::string rule = query_value(target, "iruleId");
      steps.push_back(rule.empty() ? "tasks" : "claim:" + rule);
    } else if (target.find("jfcloud_flow.cgi") != std::string::npos) {
      steps.push_back("balance");
    } else if (target.find("i_buy.cgi") != std::string::npos) {
      steps.push_back("i_buy");
    } else if (target.find("DemandDelete.php") != std::string::npos) {
      steps.push_back("delete:" + query_value(target, "sKeyId"));
    }
  }
  return steps;
}

std::vector<std::string> rejections(const Json& journal) {
  std::vector<std::string> out;
  for (const Json& r : journal) {
    if (!r.at("rejected").get<std::string>().empty()) out.push_back(r.at("target").get<std::string>() + ": " + r.at("rejected").get<std::string>());
  }
  return out;
}

// The log between two texts (both excluded); "" when `from` is absent.
std::string between(const std::string& log, const std::string& from, const std::string& to) {
  const auto begin = log.find(from);
  if (begin == std::string::npos) return "";
  const auto end = log.find(to, begin + from.size());
  return log.substr(begin + from.size(), end == std::string::npos ? std::string::npos : end - begin - from.size());
}

const char* kBindingHead = "启动时检查各账号是否在道聚城绑定了dnf账号和任意手游账号";
const char* kCredentialHead = "启动时检查各账号skey/pskey/openid是否过期";
const char* kRunHead = "开始核心逻辑";
const char* kDjcHead = "开始道聚城相关操作";

// The seven-day package the stand-in lists for today (Monday first).
std::string todays_package() {
  static const char* days[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("七日签到{}礼包", days[(local.tm_wday + 6) % 7]);
}

TEST(DjcE2e, WholeDailyRoutine) {
  DjcAccount a("甲", "100000071");
  a.exchange_items_toml =
      "[[account_configs.exchange_items]]\niGoodsId = \"753\"\nsGoodsName = \"装备品级调整箱（5个）\"\ncount = 1\n";
  a.scenario = {{"balance", 100},
                {"allin", 500},
                {"signed_days", 2},
                {"djc",
                 {{"roles", {"dnf", "cf", "jx3", "yxzj"}},
                  {"wishes",
                   {{{"sKeyId", "K1"}, {"sBizCode", "yxzj"}, {"bizName", "王者荣耀"}, {"iGoodsId", "1"}, {"sGoodsName", "旧愿望一"}},
                    {{"sKeyId", "K2"}, {"sBizCode", "yxzj"}, {"bizName", "王者荣耀"}, {"iGoodsId", "2"}, {"sGoodsName", "旧愿望二"}}}}}}};
  DjcRun run({a});
  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const Json journal = run.sim().journal();
  EXPECT_EQ(rejections(journal), std::vector<std::string>{});

  // The routine's requests, from its first balance query on, in order.
  const std::vector<std::string> steps = djc_steps(journal);
  const auto start = std::find(steps.begin(), steps.end(), "app.message.imsdk.login");
  ASSERT_NE(start, steps.end());
  ASSERT_NE(start, steps.begin());
  const std::vector<std::string> routine(start - 1, steps.end());
  const std::vector<std::string> expected = {
      "balance", "app.message.imsdk.login", "app.login.user.first", "flow:96939", "flow:324410",
      "flow:96938", "app.reward.sign.rule",
      "flow:96940",  // 3 days signed after today's sign-in: the 3-day reward only
      "app.task.report", "app.package.list", "app.package.receive", "app.goods.list",
      "app.demand.user.demand", "delete:K1", "delete:K2", "app.demand.create",
      "tasks", "claim:100066",  // 礼包达人
      "tasks",                  // 绝不错亿 not done: nothing claimed
      "tasks", "claim:302124",  // 有理想
      "tasks", "claim:100001",  // silver chest
      "tasks", "claim:100002",  // gold chest
      "i_buy", "tasks", "claim:327091", "balance",
      "balance", "balance"};  // the closing overview: its credential check, then the bean column
  EXPECT_EQ(routine, expected);

  // Labels of the log, in the routine's order.
  std::size_t at = result.log.find(kDjcHead);
  ASSERT_NE(at, std::string::npos);
  for (const std::string& label : std::vector<std::string>{
           "1. 操作前：查询余额", "2.1.1 发送imsdk登录事件", "2.1.2 发送app登录事件", "2.2 签到",
        "2.3 领取签到赠送的聚豆", "2.3.1 查询签到日期列表", "2.3.2 查询连续签到奖励规则",
        "2.3.3 领取连续签到3天奖励", "3.1 模拟点开活动中心",
        "查询{'bizName': '剑网3:指尖江湖', 'bizCode': 'jx3', 'gameCode': 'jx3m', 'wxAppid': 'wxb2c4f0e3d19a7c55'}礼包信息",
        "3.2 一键领取剑网3:指尖江湖日常礼包-" + todays_package(), "3.3.0  查询许愿道具", "3.3.1 查询许愿列表",
        "3.3.2 删除已有许愿-王者荣耀-旧愿望一", "3.3.2 删除已有许愿-王者荣耀-旧愿望二", "3.3.3 完成许愿任务",
        "4.1.1 查询当前任务状态", "4.1.1 领取任务-礼包达人-奖励", "4.1.2 查询当前任务状态",
        "4.1.3 领取任务-有理想-奖励", "4.1.4 领取任务-活跃度银宝箱-奖励", "4.1.5 领取任务-活跃度金宝箱-奖励",
        "4.2 兑换 装备品级调整箱（5个）", "4.3.1 领取任务-兑换有礼-奖励", "5. 操作全部完成后：查询余额"}) {
    const auto found = result.log.find(label + "\t", at);
    ASSERT_NE(found, std::string::npos) << "label missing or out of order: " << label << "\n" << result.log;
    at = found;
  }
  EXPECT_FALSE(has(result.log, "4.1.2 领取任务"));

  // The wish went out with the yxzj role's values, encoded as the service reads them.
  const auto creates = journal_requests(journal, "_service=app.demand.create");
  ASSERT_EQ(creates.size(), 1u);
  const std::string wish = creates[0].at("target");
  for (const auto& [name, sent] : kestrix::test::FormPairs{
           {"iActionId", "3"},
           {"iGoodsId", "24075"},
           {"iZoneId", "2"},
           {"partition", "1021"},
           {"platid", "1"},
           {"sRoleName", "%E4%B8%8D%E7%9F%A5%E7%81%AB%E8%88%9E+%E5%B0%8F%E6%98%8E"},
           {"sZoneDesc", "%E6%89%8BQ105%E5%8C%BA+%E6%96%B0%E5%8C%BA"}}) {
    EXPECT_EQ(query_value(wish, name), sent) << name;
  }

  // The earned beans are the stand-in's allin difference; the balance shows the purchase.
  const Json after = run.account("100000071");
  const std::int64_t allin = after.at("allin"), balance = after.at("balance");
  EXPECT_EQ(allin - 500, 10 + 5 + 5 + 5 + 10 + 20 + 10);  // sign-in, 3 days, gift, wish, chests, exchange
  EXPECT_EQ(balance, 100 + (allin - 500) - 10);
  EXPECT_TRUE(has(result.log, fmt::format("账号 甲 本次道聚城操作共获得 {} 个豆子（历史总获取： 500 -> {}  余额： 100 -> {} ）",
                                          allin - 500, allin, balance)))
      << result.log;
  EXPECT_EQ(after.at("djc").at("exchanged"), Json::array({"753"}));
  EXPECT_EQ(after.at("djc").at("wishes").size(), 1u);

  // "任意手游" takes the first mobile game in the bind list, once per configuration load.
  const std::string choice = "当前游戏名称配置为任意手游，将从道聚城已绑定的手游中随便选一个，挑选为：剑网3:指尖江湖";
  EXPECT_EQ(count_of(between(result.log, kBindingHead, kCredentialHead), choice), 1u);
  EXPECT_EQ(count_of(between(result.log, kRunHead, "运行完毕展示账号概览"), choice), 1u);
  EXPECT_TRUE(has(result.log, "剑网3:指尖江湖: (梦江南-Velmor-6252300212101239822)"));
}

TEST(DjcE2e, ExchangeRetriesOnBusyThenGoesOnAndGiftAndWishAreSkipped) {
  DjcAccount a("乙", "100000072");
  a.exchange_items_toml =
      "[[account_configs.exchange_items]]\niGoodsId = \"753\"\nsGoodsName = \"装备品级调整箱（5个）\"\ncount = 2\n";
  a.scenario = {{"balance", 100}, {"djc", {{"roles", {"dnf", "jx3"}}, {"exchange_refusals", 3}}}};
  const Json service = {{"gift_packages", {{"jx3", {{{"iruleId", "1"}, {"sTask", "新手礼包"}, {"iCategory", "3"}, {"iSort", 1}}}}}}};
  DjcRun run({a}, service);
  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;

  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(count_of(result.log, fmt::format("兑换 装备品级调整箱（5个） 时提示 系统繁忙，请稍后再试 ，等待0.1s后重试（{}/3)",
                                               attempt)),
              1u)
        << attempt << "\n" << result.log;
  }
  // The first unit was given up after three refusals; the second went through at once.
  const Json journal = run.sim().journal();
  EXPECT_EQ(journal_requests(journal, "i_buy.cgi").size(), 4u);
  EXPECT_EQ(run.account("100000072").at("djc").at("exchanged"), Json::array({"753"}));
  const std::string third = "（3/3)";
  const std::string after_third = result.log.substr(result.log.find(third));
  EXPECT_TRUE(has(after_third, "4.2 兑换 装备品级调整箱（5个）\t{\"ret\": \"0\""));

  EXPECT_TRUE(has(result.log, "未找到手游【剑网3:指尖江湖】的有效七日签到配置，请换个手游，比如王者荣耀"));
  EXPECT_TRUE(has(result.log, "未在道聚城绑定王者荣耀，将跳过许愿功能。建议使用安卓模拟器下载道聚城，在上面绑定王者荣耀"));
  EXPECT_TRUE(journal_requests(journal, "app.package.receive").empty());
  EXPECT_TRUE(journal_requests(journal, "app.demand").empty());
  EXPECT_TRUE(journal_requests(journal, "app.goods.list").empty());
  EXPECT_EQ(rejections(journal), std::vector<std::string>{});
}

struct WishCase {
  const char* name;
  Json roles;                // the account's bound roles
  Json service;              // service-wide settings
  std::string expected;      // a warning the log must hold ("" for none)
  std::vector<std::string> absent;  // texts the log must not hold
  std::vector<std::string> sent;    // gateway services that must have been asked
  std::vector<std::string> not_sent;
};

void PrintTo(const WishCase& c, std::ostream* os) { *os << c.name; }

class DjcWishE2e : public ::testing::TestWithParam<WishCase> {};

const char* kClosedWarning = "游戏【王者荣耀】暂未开放许愿，请换个道聚城许愿界面中支持的游戏来进行许愿哦，比如王者荣耀~";

TEST_P(DjcWishE2e, Outcome) {
  const WishCase& c = GetParam();
  DjcAccount a("丙", "100000073");
  a.scenario = {{"djc", {{"roles", c.roles}}}};
  DjcRun run({a}, c.service);
  const RunResult result = run.run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  if (!c.expected.empty()) {
    EXPECT_TRUE(has(result.log, c.expected)) << result.log;
  }
  for (const auto& text : c.absent) EXPECT_FALSE(has(result.log, text)) << text;
  const Json journal = run.sim().journal();
  for (const auto& service : c.sent) EXPECT_FALSE(journal_requests(journal, "_service=" + service + "&").empty()) << service;
  for (const auto& service : c.not_sent) EXPECT_TRUE(journal_requests(journal, "_service=" + service + "&").empty()) << service;
  EXPECT_EQ(rejections(journal), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DjcWishE2e,
    ::testing::Values(
        WishCase{"ios_role",
                 {"dnf", {{"sample", "yxzj"}, {"sRoleInfo", {{"channelKey", "苹果"}, {"systemKey", "ios"}}}}},
                 Json::object(),
                 "ios端不能许愿手游，建议使用安卓模拟器下载道聚城，在上面绑定王者荣耀。roleModel={\"accountId\": \"\"",
                 {},
                 {},
                 {"app.goods.list", "app.demand.user.demand", "app.demand.create"}},
        WishCase{"no_wish_goods",
                 {"dnf", "yxzj"},
                 {{"wish_goods", Json::object()}},
                 "在android上游戏【王者荣耀】暂不支持许愿，query_wish_item_list_res={\"ret\":0,\"msg\":\"ok\",\"data\":[]}",
                 {},
                 {"app.goods.list"},
                 {"app.demand.user.demand", "app.demand.create"}},
        WishCase{"closed_with_text_code",
                 {"dnf", "yxzj"},
                 {{"wish_closed", {{"yxzj", "-8735"}}}},
                 kClosedWarning,
                 {},
                 {"app.demand.create"},
                 {}},
        WishCase{"closed_with_number_code",
                 {"dnf", "yxzj"},
                 {{"wish_closed", {{"yxzj", -8735}}}},
                 "3.3.3 完成许愿任务\t{\"ret\": -8735",
                 {kClosedWarning},
                 {"app.demand.create"},
                 {}}),
    [](const ::testing::TestParamInfo<WishCase>& info) { return std::string(info.param.name); });

TEST(DjcE2e, UnboundAccountWaitsUntilTheRolesAreBound) {
  DjcAccount unbound("丁", "100000074");
  unbound.scenario = {{"djc", {{"roles", Json::array()}, {"roles_bound_later", {"dnf", "yxzj"}}, {"bind_after_queries", 1}}}};
  DjcAccount skipping("戊", "100000075");
  skipping.game_name = "无";
  skipping.cannot_band_dnf = true;
  skipping.make_wish = false;
  skipping.scenario = {{"djc", {{"roles", Json::array()}}}};
  DjcRun run({unbound, skipping});
  // Only a console lets the user bind and press a key: the loop waits there.
  const std::string again = "操作完成后点击任意键即可再次进行检查流程...";
  TerminalRun terminal(run.dir());
  ASSERT_TRUE(terminal.wait_for(again)) << terminal.output();
  ASSERT_TRUE(terminal.wait_for_key_mode()) << terminal.output();
  terminal.type(" ");
  ASSERT_TRUE(terminal.wait_for("请按任意键继续", 2)) << terminal.output();  // the final pause
  ASSERT_TRUE(terminal.wait_for_key_mode()) << terminal.output();
  terminal.type(" ");
  const RunResult result = terminal.finish();
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const std::string binding = between(result.log, kBindingHead, kCredentialHead);
  ASSERT_EQ(count_of(binding, again), 1u) << binding;
  const std::string first_pass = binding.substr(0, binding.find(again));
  const std::string second_pass = binding.substr(binding.find(again));
  for (const std::string text :
       {"------------检查第1个账户(丁)------------", "未在道聚城绑定【地下城与勇士】的角色信息，请前往道聚城app进行绑定",
        "当前游戏名称配置为【任意手游】，但未在道聚城找到任何绑定的手游，请前往道聚城绑定任意一个手游，如王者荣耀",
        "------------检查第2个账户(戊)------------",
        "请前往道聚城将上述提示的未绑定dnf或任意手游的账号进行绑定，具体操作流程可以参考使用文档或者教学视频。",
        "如果本账号不需要道聚城相关操作，可以打开配置表，将该账号的cannot_band_dnf设为true，game_name设为无，即可跳过道聚城相关操作"}) {
    EXPECT_TRUE(has(first_pass, text)) << text << "\n" << first_pass;
  }
  // The account that needs nothing passes at once, with an empty listing.
  EXPECT_EQ(count_of(first_pass, "已获取道聚城目前绑定的角色信息如下"), 1u);
  // Second pass: both accounts pass; the bound roles are listed, DNF first.
  EXPECT_EQ(count_of(second_pass, "已获取道聚城目前绑定的角色信息如下"), 2u);
  EXPECT_FALSE(has(second_pass, "未在道聚城绑定"));
  const auto dnf_line = second_pass.find("地下城与勇士: (浙江一区-剑魂小明-2668941)");
  const auto mobile_line = second_pass.find("王者荣耀: (手Q105区 新区-不知火舞 小明-1053287416)");
  ASSERT_NE(dnf_line, std::string::npos) << second_pass;
  ASSERT_NE(mobile_line, std::string::npos) << second_pass;
  EXPECT_LT(dnf_line, mobile_line);
  EXPECT_EQ(run.account("100000074").at("djc").at("roles").size(), 2u);
  // The run goes on with the daily routine for the account bound meanwhile.
  EXPECT_TRUE(has(result.log, "账号 丁 本次道聚城操作共获得"));
  EXPECT_TRUE(has(result.log, "未启用自动完成《礼包达人》任务功能"));
  EXPECT_TRUE(has(result.log, "未启用自动完成《有理想》任务功能"));
}

TEST(DjcE2e, UnknownMobileGameNameOpensTheGameListAndExits) {
  DjcAccount a("己", "100000076");
  a.game_name = "王者荣耀 ";
  DjcRun run({a});
  // A stand-in editor that records what it was started with.
  const fs::path editor = run.dir() / "npp_portable" / "notepad++.exe";
  write_file(editor, "#!/bin/sh\nprintf '%s\\n' \"$@\" > editor-args.txt\n");
  fs::permissions(editor, fs::perms::owner_all);

  const RunResult result = run.run();
  EXPECT_EQ(result.exit_status, 255) << result.output;
  EXPECT_TRUE(has(result.output,
                  "未找到游戏【王者荣耀 】相关的配置，可能是空格等不完全匹配，请在稍后打开的文件中查找对应游戏的实际名字"))
      << result.output;
  EXPECT_TRUE(has(result.output, "游戏名不正确"));
  EXPECT_EQ(read_file(run.dir() / "editor-args.txt"), "reference_data/djc_biz_list.json\n");
  EXPECT_FALSE(has(result.log, kCredentialHead));  // ended in the binding check
}

}  // namespace
}  // namespace e2e
