// Whole runs of the real program against the stand-in services: the sequence of phases, the
// configuration's overlay rules, and the request layer's retries and failures as a user sees them.
#include <gtest/gtest.h>

#include <set>

#include "harness.h"

namespace e2e {
namespace {

// The request layer's settings that keep fault cases short.
const char* kFastRetries = "[common]\nhttp_timeout = 1\n[common.retry]\nretry_wait_time = 0.2\n";

class RunE2E : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(RunE2E, DailyRunWalksEveryPhaseInOrder) {
  Sim sim(dir.path());
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const std::string& out = result.output;
  expect_in_order(out, {
      "今日首次运行，尝试上报使用统计~",
      "尝试最大化窗口，打包exe可能会运行的比较慢",
      "开始运行DNFQuibbet小助手，ver=4.3.0 2020-11-18，powered by Velmor",
      "启动时检查各账号是否在道聚城绑定了dnf账号和任意手游账号",
      "------------检查第1个账户(账号一)------------",
      "------------检查第2个账户(账号二)------------",
      "启动时检查各账号skey/pskey/openid是否过期",
      "尝试加入心悦固定队",
      "------------尝试第2个账户(账号二)------------",
      "开始核心逻辑",
      "开始处理第1个账户(账号一)",
      "开始处理第2个账户(账号二)",
      "第3个账号(账号三)未启用，将跳过",
      "尝试领取心悦组队奖励",
      "尝试派赛利亚出去打工",
      "------------开始尝试派第2个账户(账号二)的赛利亚出去打工------------",
      "一些临时tips",
      "全部账号操作已经成功完成",
      "请按任意键继续"
  });

  // A disabled account is silent everywhere but in the daily run.
  EXPECT_EQ(out.find("检查第3个账户"), std::string::npos);
  EXPECT_EQ(out.find("开始处理第3个账户"), std::string::npos);

  // Every request the stand-in received was accepted: cookies, headers, tokens and signatures.
  const Json journal = sim.journal();
  ASSERT_FALSE(journal.empty());
  for (const auto& request : journal) {
    EXPECT_EQ(request.value("rejected", ""), "") << request.dump();
  }

  // The log file holds everything from DEBUG up, under the per-run name.
  EXPECT_NE(result.log.find("[kestrix]"), std::string::npos);
  EXPECT_NE(result.log.find("DEBUG: "), std::string::npos);

  // The second run of the day reports no usage.
  const RunResult second = run_kestrix(dir.path());
  EXPECT_EQ(second.exit_status, 0) << second.output;
  EXPECT_NE(second.output.find("今日已运行过，不再尝试上报使用统计"), std::string::npos);
}

// The demo: a clean full run of the configuration the stand-in prepares gets no refusal from it
// at all, so that every refusal that another test sees is one that test meant. The run reaches
// every family of services that the stand-in checks, so that "no refusal" says something.
TEST_F(RunE2E, CleanRunOfTheDefaultConfigurationGetsNoRefusal) {
  Sim sim(dir.path());
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const Json journal = sim.journal();
  std::vector<std::string> refusals;
  std::set<std::string> hosts;
  std::set<std::string> activities;
  for (const Json& request : journal) {
    const std::string rejected = request.value("rejected", "");
    if (!rejected.empty()) {
      refusals.push_back(request.value("host", "") + request.value("target", "") + " " +
                         request.value("body", "").substr(0, 200) + "\n  refused: " + rejected);
    }
    hosts.insert(request.value("host", ""));
    for (const auto& [name, value] : kestrix::test::form_pairs(request.value("body", ""))) {
      if (name == "iActivityId") activities.insert(value);
    }
  }
  std::string listed;
  for (const std::string& r : refusals) listed += r + "\n";
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " refusal(s) in a clean run:\n" << listed;

  for (const char* setting : {"djc_app_host", "ams_comm_host", "ams_act_host", "dnf_act_host", "game_credit_host",
                              "video_activity_host", "counter_service_host", "pages"}) {
    std::string host = sim.info().at("hosts").at(setting).get<std::string>();
    if (host.rfind("https://", 0) == 0) host = host.substr(8);
    EXPECT_TRUE(hosts.contains(host)) << "the clean run sent nothing to " << setting;
  }
  // The DJC sign-in, the club, Sailiyam and the female-mage activity.
  EXPECT_EQ(activities, (std::set<std::string>{"11117", "166962", "339263", "336524"}));
}

// The support picture opens on the first run of a week, and on every run when show_support_pic
// is on; a copy without the picture (it isn't shipped) skips it quietly.
TEST_F(RunE2E, SupportPictureOpensOnTheFirstRunOfTheWeekOrWhenAlwaysShown) {
  Sim sim(dir.path());
  write_file(dir.path() / "支持一下.png", "\x89PNG\r\n\x1a\n");
  const std::vector<std::string> opened = {"xdg-open 支持一下.png"};
  write_file(dir.path() / "config.toml.local", "[common]\nshow_support_pic = false\n");
  const RunResult first = run_kestrix(dir.path());
  ASSERT_EQ(first.exit_status, 0) << first.output;
  EXPECT_EQ(first.desktop_calls, opened);

  const RunResult second = run_kestrix(dir.path());
  ASSERT_EQ(second.exit_status, 0) << second.output;
  EXPECT_EQ(second.desktop_calls, std::vector<std::string>{});

  write_file(dir.path() / "config.toml.local", "[common]\nshow_support_pic = true\n");
  const RunResult third = run_kestrix(dir.path());
  ASSERT_EQ(third.exit_status, 0) << third.output;
  EXPECT_EQ(third.desktop_calls, opened);

  fs::remove(dir.path() / "支持一下.png");
  const RunResult missing = run_kestrix(dir.path());
  ASSERT_EQ(missing.exit_status, 0) << missing.output;
  EXPECT_EQ(missing.desktop_calls, std::vector<std::string>{});
  // Nothing said about it beyond the tip that every run shows.
  EXPECT_EQ(count_of(missing.output, "支持一下.png"), count_of(second.output, "支持一下.png")) << missing.output;
}

// The shipped example configuration, used as it stands, walks through every phase.
TEST_F(RunE2E, ExampleConfigurationRunsEveryPhase) {
  Sim sim(dir.path());
  fs::copy_file(fs::path(KESTRIX_SOURCE_DIR) / "resources" / "config.toml.example",
                dir.path() / "config.toml",
                fs::copy_options::overwrite_existing);
  sim.load_scenario({{"accounts",
                      {{{"qq", "123456789"}, {"name", "默认账号"}, {"uin", "o123456789"},
                        {"skey", "@a1b2c3d4e"}}}}});
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  expect_in_order(result.output, {"启动时检查各账号是否在道聚城绑定了dnf账号和任意手游账号",
                                  "------------检查第1个账户(默认账号)------------",
                                  "启动时检查各账号skey/pskey/openid是否过期", "尝试加入心悦固定队",
                                  "开始核心逻辑", "开始处理第1个账户(默认账号)", "开始道聚城相关操作",
                                  "第2个账号(小号)未启用，将跳过", "尝试领取心悦组队奖励",
                                  "尝试派赛利亚出去打工", "一些临时tips", "全部账号操作已经成功完成",
                                  "请按任意键继续"});
  for (const auto& request : sim.journal()) {
    EXPECT_EQ(request.value("rejected", ""), "") << request.dump();
  }
  // The example spends no beans until the user turns the exchange on.
  EXPECT_NE(result.output.find("未配置dnf的兑换道具，跳过该流程"), std::string::npos);
  EXPECT_TRUE(journal_requests(sim.journal(), "/cgi-bin/daoju/v3/hs/i_buy.cgi").empty());
}

// A file with one account that gives only its name and credentials runs with every default:
// enabled, the by-hand login mode, every function switch on, any bound mobile game.
TEST_F(RunE2E, OneAccountFileRunsWithTheDefaults) {
  Sim sim(dir.path());
  sim.load_scenario({{"accounts",
                      {{{"qq", "100000009"}, {"uin", "o0100000009"}, {"skey", "@Defaults9"}}}}});
  write_file(dir.path() / "config.toml",
             "[[account_configs]]\nname = \"只有名字\"\n[account_configs.account_info]\n"
             "uin = \"o0100000009\"\nskey = \"@Defaults9\"\n");
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("开始处理第1个账户(只有名字)"), std::string::npos);
  EXPECT_NE(result.output.find("当前游戏名称配置为任意手游，将从道聚城已绑定的手游中随便选一个，挑选为："),
            std::string::npos);
  EXPECT_NE(result.output.find("开始道聚城相关操作"), std::string::npos);
  EXPECT_EQ(result.output.find("未启用"), std::string::npos);
}

TEST_F(RunE2E, DebugSwitchStopsAfterTheFirstAccountInItsPhases) {
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local", "[common]\n_debug_run_first_only = true\n");
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const std::string& out = result.output;
  EXPECT_NE(out.find("开始处理第1个账户(账号一)"), std::string::npos);
  EXPECT_EQ(out.find("开始处理第2个账户(账号二)"), std::string::npos);
  EXPECT_GE(count_of(out, "调试开关打开，不再处理后续账户"), 2u);
  // The credential check and the Sailiyam dispatch still cover every enabled account.
  EXPECT_NE(out.find("------------开始尝试派第2个账户(账号二)的赛利亚出去打工------------"),
            std::string::npos);
}

TEST_F(RunE2E, OverlayRules) {
  Sim sim(dir.path());

  // An overlay with only a common table keeps the accounts of config.toml and changes the
  // console level; unknown keys at any level are ignored.
  write_file(dir.path() / "config.toml.local",
             "[common]\nlog_level = \"debug\"\nno_such_key = 1\n[common.login]\nno_such_either = 2\n");
  RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("开始处理第2个账户(账号二)"), std::string::npos);
  EXPECT_NE(result.output.find("DEBUG: "), std::string::npos);

  // An overlay with accounts replaces every account of config.toml.
  const std::string config = read_file(dir.path() / "config.toml");
  const std::size_t second = config.find("[[account_configs]]", config.find("[[account_configs]]") + 1);
  ASSERT_NE(second, std::string::npos);
  write_file(dir.path() / "config.toml.local", config.substr(second, config.find("[[account_configs]]", second + 1) - second));
  result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("开始处理第1个账户(账号二)"), std::string::npos);
  EXPECT_EQ(result.output.find("账号一"), std::string::npos);

  // An overlay with a syntax error changes nothing and says nothing.
  write_file(dir.path() / "config.toml.local", "[common\nlog_level = \"debug\"\n");
  result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(result.output.find("DEBUG: "), std::string::npos);
  EXPECT_EQ(result.output.find("config.toml.local"), std::string::npos);
}

TEST_F(RunE2E, TimeoutIsRetriedAndTheRunGoesOn) {
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local", kFastRetries);
  sim.fault({{"host", "djc_app_host"}, {"path", "jfcloud_flow"}, {"kind", "timeout"},
             {"count", 1}, {"seconds", 3}});
  const RunResult result = run_kestrix(dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("1/3: request timeout, wait 0.2s"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("重试"), std::string::npos);
}

// The proxy variables of the environment are honoured as libcurl reads them: a proxy named
// there carries every request (nothing listens on the discard port, so the first one fails),
// and hosts exempted from it are reached directly.
TEST_F(RunE2E, AProxyOfTheEnvironmentIsUsedUnlessTheHostIsExempted) {
  Sim sim(dir.path());
  const std::string proxy = "https_proxy=http://127.0.0.1:9";
  const RunResult through = run_kestrix(dir.path(), std::chrono::seconds(180), {proxy});
  EXPECT_NE(through.exit_status, 0);
  EXPECT_NE(through.output.find("Failed to connect to 127.0.0.1 port 9"), std::string::npos) << through.output;

  const RunResult exempted = run_kestrix(dir.path(), std::chrono::seconds(180), {proxy, "no_proxy=*"});
  EXPECT_EQ(exempted.exit_status, 0) << exempted.output;
  EXPECT_EQ(exempted.output.find("127.0.0.1 port 9"), std::string::npos) << exempted.output;
}

struct FailureCase {
  const char* name;
  Json fault;
  std::vector<std::string> expected;
  // The step that failed as the top-level report names it: its label, then its host in brackets
  // and what went wrong.
  std::string step;
  std::string what;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RequestFailure : public ::testing::TestWithParam<FailureCase> {};

// A request failure that no operation catches ends the run in the top-level handler: later
// phases don't run, the failure is reported with the version and the feedback group, and the
// exit status says that the run failed.
TEST_P(RequestFailure, EndsTheRunInTheTopLevelHandler) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local", kFastRetries);
  sim.fault(GetParam().fault);
  const RunResult result = run_kestrix(dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find("ver 4.3.0 运行过程中出现未捕获的异常，请加群"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("如果稳定报错，不妨打开网盘，看看是否有新版本修复了这个问题~"),
            std::string::npos);
  EXPECT_EQ(result.output.find("全部账号操作已经成功完成"), std::string::npos);
  EXPECT_NE(result.output.find("请按任意键继续"), std::string::npos);
  for (const auto& text : GetParam().expected) {
    EXPECT_NE(result.output.find(text), std::string::npos) << "missing: " << text;
  }
  // The report names the step and the host of its request.
  const std::string host = sim.info().at("hosts").at(GetParam().fault.at("host").get<std::string>());
  const std::string where = GetParam().step + "（" + host + "）：" + GetParam().what;
  const auto report = result.output.find("运行过程中出现未捕获的异常");
  EXPECT_NE(result.output.find(where, report == std::string::npos ? 0 : report), std::string::npos)
      << "missing after the top-level message: " << where << "\n" << result.output;
  // A refused connection or a non-JSON answer is never retried.
  const std::string kind = GetParam().fault.value("kind", "");
  if (kind == "refuse" || kind == "html") {
    EXPECT_EQ(journal_requests(sim.journal(), "jfcloud_flow").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFailure,
    ::testing::Values(
        FailureCase{"timeout_on_every_attempt",
                    {{"host", "djc_app_host"}, {"path", "jfcloud_flow"}, {"kind", "timeout"},
                     {"count", 3}, {"seconds", 3}},
                    {"1/3: request timeout, wait 0.2s", "3/3: request timeout, wait 0.2s",
                     "重试3次后仍失败"},
                    "判断skey是否过期", "no response, every attempt timed out"},
        FailureCase{"refused_connection",
                    {{"host", "djc_app_host"}, {"path", "jfcloud_flow"}, {"kind", "refuse"}},
                    {"kestrix::http::TransportError: "},
                    "判断skey是否过期", "transfer closed"},
        FailureCase{"html_instead_of_json",
                    {{"host", "djc_app_host"}, {"path", "jfcloud_flow"}, {"kind", "html"}},
                    {},
                    "判断skey是否过期", "the reply is not JSON (HTTP 200)"},
        // The club's flows share one address: the fault aims at one flow id of the body.
        FailureCase{"club_information_without_its_outputs",
                    {{"host", "ams_act_host"}, {"flow", "512411"}, {"kind", "drop_member"}, {"member", "modRet"}},
                    {},
                    "查询心悦成就点概览", "回复中缺少 modRet"},
        FailureCase{"club_score_not_a_number",
                    {{"host", "ams_act_host"}, {"flow", "512411"}, {"kind", "result_code"},
                     {"member", "modRet.sOutValue1"}, {"value", "abc"}},
                    {},
                    "查询心悦成就点概览", "回复中的 modRet.sOutValue1 应为整数，实际为 \"abc\""},
        FailureCase{"team_information_without_its_data",
                    {{"host", "ams_act_host"}, {"flow", "513818"}, {"kind", "drop_member"}, {"member", "modRet.jData"}},
                    {},
                    "查询我的心悦队伍信息", "回复中缺少 modRet.jData"},
        FailureCase{"overview_balance_not_a_number",
                    {{"host", "djc_app_host"}, {"path", "jfcloud_flow"}, {"kind", "result_code"},
                     {"member", "data.balance"}, {"value", "abc"}, {"count", 20}},
                    {},
                    "查询聚豆概览", "回复中的 data.balance 应为整数，实际为 \"abc\""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
