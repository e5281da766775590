/*
 * Follows the facts of a run into the summary written about it. While a run goes on, the note_
 * functions and Network::process_result() record balances, the current account, refused steps and
 * a new version in state shared by the whole program. build_run_summary() then joins that state
 * with the configuration and a RunOutcome into a title, a plain text and a markdown text. The
 * order of the notes matters: an account's first overview row is its start and a later one its
 * end, and a refused reply or a failure belongs to the account noted last. reset_run_summary()
 * clears the state between runs.
 */
#include "app/run_summary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/network.h"

namespace kestrix {
namespace {

// The skey and a password built from the name give each account its own secrets, which the failure
// test later searches for in the summary.
AccountConfig account(const std::string& name, const std::string& skey, bool enable = true) {
  AccountConfig a;
  a.name = name;
  a.enable = enable;
  a.account_info.skey = skey;
  a.account_info.password = "auto-login-pw-" + name;
  return a;
}

OverviewRow row(const std::string& name, std::int64_t balance, std::int64_t score) {
  OverviewRow r;
  r.name = name;
  r.balance = balance;
  r.score = score;
  return r;
}

// Offers a configuration with two enabled accounts, a disabled third one, and secrets outside the
// accounts: a mail password and a webhook address.
class RunSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // cfg is new for each test but the noted state is not, so it is cleared here and again in
    // TearDown for whatever test runs next.
    reset_run_summary();
    cfg.account_configs = {account("甲", "@skeyAAAA1"), account("乙", "@skeyBBBB2"),
                           account("丙", "@skeyCCCC3", false)};
    cfg.notify.smtp_password = "mail-pw-123";
    cfg.notify.channels.resize(1);
    cfg.notify.channels[0].kind = "webhook";
    cfg.notify.channels[0].url = "https://hook.example/k/abcdef123";
  }
  void TearDown() override { reset_run_summary(); }

  Config cfg;
};

// The outcome of a run at a fixed time on a fixed machine.
RunOutcome outcome(std::vector<CredentialHealth> health, const std::string& failure,
                   std::vector<SkippedAccount> skipped = {}) {
  RunOutcome o;
  o.health = std::move(health);
  o.skipped = std::move(skipped);
  o.failure = failure;
  o.now = 1700000000;
  o.host = "box-1";
  return o;
}

// The summary's text after its first line (time and machine) and the blank line below it.
std::string body_of(const std::string& text) { return text.substr(text.find("\n\n") + 2); }

TEST_F(RunSummaryTest, FiguresCredentialsAndFailurePerAccount) {
  // Rows of the two accounts are interleaved as in a real run: 甲 goes from 100 to 130 and is shown
  // as +30, while 乙 is unchanged and still gets its +0.
  note_overview_row(row("甲", 100, 10));
  note_overview_row(row("乙", 50, 3));
  note_overview_row(row("甲", 130, 12));
  note_overview_row(row("乙", 50, 3));
  // The two empty values are the times the credential was obtained and last confirmed; the flags
  // after them mean renewed and failed to renew.
  CredentialHealth renewed{"甲", {}, {}, true, false};
  CredentialHealth failed{"乙", {}, {}, false, true};

  const RunSummary ok = build_run_summary(cfg, outcome({renewed, failed}, ""));
  EXPECT_NE(ok.title.find("运行完毕"), std::string::npos);
  // Stops after the month because the day depends on the local time zone: 1700000000 is 22:13 UTC
  // on 14 November, which is already the 15th further east.
  EXPECT_EQ(ok.text.rfind("时间：2023-11-", 0), 0u) << ok.text;
  EXPECT_NE(ok.text.find("主机：box-1\n"), std::string::npos) << ok.text;
  EXPECT_EQ(body_of(ok.text),
            "【甲】\n  聚豆余额：100 → 130（本次 +30）\n  心悦成就点：10 → 12（本次 +2）\n"
            "  登录凭据已过期，本次已重新登录更新\n"
            "【乙】\n  聚豆余额：50 → 50（本次 +0）\n  心悦成就点：3 → 3（本次 +0）\n"
            "  登录凭据已过期且未能更新，请尽快手动处理\n");
  EXPECT_NE(ok.markdown.find("#### 【甲】\n- 聚豆余额：100 → 130（本次 +30）\n"), std::string::npos) << ok.markdown;

  // A failure inside 乙's step, whose text quotes secrets of the configuration.
  reset_run_summary();
  // One row alone means a start without an end, so the summary shows 100 with a remark instead of
  // a difference.
  note_overview_row(row("甲", 100, 10));
  // This note puts the failure under 乙, although that account has no overview row.
  note_current_account("乙");
  const RunSummary failure = build_run_summary(
      cfg, outcome({}, "request failed: skey=@skeyBBBB2&x=1 echoed @skeyAAAA1, mail-pw-123, auto-login-pw-甲, "
                       "hook https://hook.example/k/abcdef123"));
  EXPECT_NE(failure.title.find("运行出错"), std::string::npos);
  EXPECT_NE(failure.text.find("【甲】\n  聚豆余额：100（运行未完成，没有结束时的数据）\n"), std::string::npos)
      << failure.text;
  EXPECT_NE(failure.text.find("【乙】\n  未能查询到聚豆与成就点\n  出错：request failed"), std::string::npos)
      << failure.text;
  // The failure text quotes secrets of both accounts and of the notification settings, and neither
  // form of the summary may show them. For the webhook the last part of its path is searched for.
  for (const char* secret : {"@skeyAAAA1", "@skeyBBBB2", "mail-pw-123", "auto-login-pw-甲", "abcdef123"}) {
    EXPECT_EQ(failure.text.find(secret), std::string::npos) << secret << " in:\n" << failure.text;
    EXPECT_EQ(failure.markdown.find(secret), std::string::npos) << secret << " in:\n" << failure.markdown;
  }
  EXPECT_EQ(failure.text.find("丙"), std::string::npos) << "a disabled account is left out";

  // A failure outside every account's step stands before the accounts.
  note_current_account("");
  // The row of 甲 is still noted from above, so its section follows; with no current account the
  // failure moves in front of it.
  EXPECT_EQ(body_of(build_run_summary(cfg, outcome({}, "boom")).text).rfind("本次运行提前结束：boom\n\n【甲】", 0), 0u);
}

// Replies that the service refuses are listed under the account whose step met them, each label
// once; replies read without showing them, and those outside an account, are not.
TEST_F(RunSummaryTest, RefusedStepsAreListedUnderTheirAccountOnce) {
  // Sends a reply through the same function as real requests. The status is 200 throughout, so a
  // refusal can come only from ret in the body.
  const auto reply = [](const std::string& label, const std::string& body, bool shown = true) {
    http::Response res;
    res.status = 200;
    res.body = body;
    Network::process_result(label, res, shown);
  };
  const std::string refused = R"({"ret": -1, "msg": "activity closed"})";
  note_overview_row(row("甲", 100, 10));
  note_current_account("甲");
  reply("2.2 签到", refused);
  reply("2.3 领取每日奖励", refused);
  // The same label refused a second time, which must not add a second entry to the list.
  reply("2.2 签到", refused);
  reply("2.4 查询", refused, false);
  reply("2.5 许愿", R"({"ret": 0})");
  note_current_account("");
  reply("9.1 检查更新", refused);
  note_current_account("乙");
  note_current_account("");
  note_overview_row(row("甲", 100, 10));

  const RunSummary summary = build_run_summary(cfg, outcome({}, ""));
  const std::string body = body_of(summary.text);
  EXPECT_NE(body.find("【甲】\n  聚豆余额：100 → 100（本次 +0）\n  心悦成就点：10 → 10（本次 +0）\n"
                      "  未成功的步骤：2.2 签到、2.3 领取每日奖励\n【乙】"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("2.4"), std::string::npos) << body;
  EXPECT_EQ(body.find("9.1"), std::string::npos) << body;
  EXPECT_NE(summary.markdown.find("- 未成功的步骤：2.2 签到、2.3 领取每日奖励\n"), std::string::npos) << summary.markdown;
}

TEST_F(RunSummaryTest, PeopleNeededFirstThenCredentialAgeAndNewVersion) {
  note_overview_row(row("甲", 100, 10));
  note_new_version("9.9.9");
  // Three days of 86400 seconds before the outcome's fixed time give the "3天前" expected below; the
  // credential was last confirmed a minute before that time.
  CredentialHealth aged{"甲", 1700000000 - 3 * 86400, 1700000000 - 60, false, false};
  const RunSummary summary =
      build_run_summary(cfg, outcome({aged}, "", {{"乙", "skey已过期，请手动更新"}}));
  const std::string body = body_of(summary.text);
  // Position 0 makes this a prefix test: the skipped account has to open the body, ahead of the
  // section of 甲.
  EXPECT_EQ(body.rfind("【需要人工处理】\n  账号(乙)：skey已过期，请手动更新\n【甲】", 0), 0u) << body;
  EXPECT_NE(body.find("  登录凭据获取于 2023-11-"), std::string::npos) << body;
  EXPECT_NE(body.find("（3天前）\n  登录凭据最近确认有效：2023-11-"), std::string::npos) << body;
  EXPECT_NE(body.find("【新版本】\n  发现新版本 v9.9.9"), std::string::npos) << body;
}

TEST_F(RunSummaryTest, ProblemsAreFailuresSkipsFailedRenewalsAndNewVersions) {
  // A renewed credential needs nobody's attention, so it does not count as a problem.
  EXPECT_FALSE(run_had_problems(outcome({{"甲", {}, {}, true, false}}, "")));
  EXPECT_TRUE(run_had_problems(outcome({}, "boom")));
  EXPECT_TRUE(run_had_problems(outcome({}, "", {{"乙", "绑定角色"}})));
  EXPECT_TRUE(run_had_problems(outcome({{"甲", {}, {}, false, true}}, "")));
  // Has to come last: the noted version stays in the shared state and would turn the outcome
  // without problems above into one with a problem.
  note_new_version("9.9.9");
  EXPECT_TRUE(run_had_problems(outcome({}, "")));
}

}  // namespace
}  // namespace kestrix
