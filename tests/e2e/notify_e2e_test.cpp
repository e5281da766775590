// The run summary pushed to the user ([notify]): to the stand-in's webhook receiver after a whole
// run and after a run that failed, past a webhook that refuses the connection, as an e-mail over
// STARTTLS to a real local SMTP server started by the test, through every push service's
// stand-in receiver, only after a run with problems when asked so, and by kestrix --test-notify.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/digest.h"
#include "harness.h"

extern char** environ;

namespace e2e {
namespace {

// The stand-in's webhook receiver.
std::string webhook_url(const Sim& sim) {
  return "https://" + sim.info().at("hosts").at("pages").get<std::string>() + "/notify/webhook";
}

// Every value of `key = "..."` in the generated configuration (skeys, passwords, tokens).
std::set<std::string> config_values(const fs::path& config, const std::string& key) {
  const std::string text = read_file(config);
  const std::regex line("(^|\\n)" + key + " = \"([^\"]+)\"");
  std::set<std::string> values;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    values.insert((*it)[2]);
  }
  return values;
}

// Fails the test when any secret of the run stands in `text`.
void expect_no_secret(const fs::path& dir, const std::string& text, const std::string& password) {
  std::set<std::string> secrets = config_values(dir / "config.toml", "skey");
  ASSERT_FALSE(secrets.empty());
  for (const char* key : {"password", "token"}) {
    for (const std::string& value : config_values(dir / "config.toml", key)) secrets.insert(value);
  }
  secrets.insert(password);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "secret " << secret << " in:\n" << text;
  }
}

// The summaries the stand-in's receiver got, in order.
std::vector<Json> received_summaries(Sim& sim) {
  std::vector<Json> bodies;
  for (const Json& request : journal_requests(sim.journal(), "/notify/webhook")) {
    EXPECT_EQ(request.value("rejected", ""), "") << request.dump();
    bodies.push_back(Json::parse(request.at("body").get<std::string>()));
  }
  return bodies;
}

constexpr const char* kMailPassword = "smtp-pw-Zq81x";

TEST(NotifyE2E, WholeRunPostsOneSummaryNamingEachAccountWithoutSecrets) {
  TempDir dir;
  Sim sim(dir.path());
  // The mail server refuses the connection: the webhook is still sent, the run still ends well.
  write_file(dir.path() / "config.toml.local",
             "[notify]\nwebhook_url = \"" + webhook_url(sim) + "\"\n"
             "smtp_url = \"smtp://127.0.0.1:9\"\nsmtp_user = \"u\"\nsmtp_password = \"" +
                 kMailPassword + "\"\nmail_from = \"a@example.com\"\nmail_to = [\"b@example.com\"]\n");
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const std::vector<Json> summaries = received_summaries(sim);
  ASSERT_EQ(summaries.size(), 1u);
  const std::string title = summaries[0].at("title");
  const std::string text = summaries[0].at("text");
  EXPECT_NE(title.find("运行完毕"), std::string::npos) << title;
  EXPECT_NE(text.find("【账号一】"), std::string::npos) << text;
  EXPECT_NE(text.find("【账号二】"), std::string::npos) << text;
  EXPECT_EQ(text.find("账号三"), std::string::npos) << "a disabled account is left out:\n" << text;
  EXPECT_NE(text.find("聚豆余额："), std::string::npos) << text;
  EXPECT_NE(text.find("（本次 +"), std::string::npos) << "the daily run earns beans:\n" << text;
  EXPECT_EQ(text.find("出错"), std::string::npos) << text;
  expect_no_secret(dir.path(), summaries[0].dump(), kMailPassword);

  EXPECT_NE(result.log.find("运行结果通知已通过webhook发送"), std::string::npos);
  EXPECT_NE(result.log.find("运行结果通知通过邮件发送失败（不影响本次运行）"), std::string::npos);
  EXPECT_EQ(result.log.find(kMailPassword), std::string::npos);
  EXPECT_EQ(result.log.find("/notify/webhook"), std::string::npos) << "the webhook's address is masked";
}

TEST(NotifyE2E, RunEndedByAFailureSendsItsSummary) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local",
             "[common]\nhttp_timeout = 1\n[common.retry]\nretry_wait_time = 0.2\n"
             "[notify]\nwebhook_url = \"" + webhook_url(sim) + "\"\n");
  sim.fault({{"host", "djc_app_host"}, {"path", "jfcloud_flow"}, {"kind", "html"}});
  const RunResult result = run_kestrix(dir.path());
  EXPECT_EQ(result.exit_status, 1) << result.output;

  const std::vector<Json> summaries = received_summaries(sim);
  ASSERT_EQ(summaries.size(), 1u);
  const std::string title = summaries[0].at("title");
  const std::string text = summaries[0].at("text");
  EXPECT_NE(title.find("运行出错"), std::string::npos) << title;
  // The failure is put down to the account whose step it ended: the first one.
  const std::size_t failure = text.find("  出错：");
  EXPECT_NE(failure, std::string::npos) << text;
  EXPECT_LT(text.find("【账号一】"), failure) << text;
  EXPECT_GT(text.find("【账号二】"), failure) << text;
  EXPECT_NE(text.find("the reply is not JSON"), std::string::npos) << text;
  expect_no_secret(dir.path(), summaries[0].dump(), kMailPassword);
}

TEST(NotifyE2E, UnreachableWebhookIsAWarningAndTheRunEndsWell) {
  TempDir dir;
  Sim sim(dir.path());
  // Nothing listens on the discard port of this machine: the connection is refused.
  write_file(dir.path() / "config.toml.local",
             "[notify]\nwebhook_url = \"http://127.0.0.1:9/hook\"\ntimeout_seconds = 3\n");
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(120));
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.log.find("运行结果通知通过webhook发送失败（不影响本次运行）"), std::string::npos)
      << result.log;
  EXPECT_NE(result.output.find("请按任意键继续"), std::string::npos);
}

TEST(NotifyE2E, SilentWebhookIsCutAtTheSendsTimeOut) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local",
             "[notify]\nwebhook_url = \"" + webhook_url(sim) + "\"\ntimeout_seconds = 2\n");
  // The receiver never answers within the stand-in's own limit of a minute.
  sim.fault({{"host", "pages"}, {"path", "/notify/webhook"}, {"kind", "timeout"}, {"seconds", 60}});
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(45));
  EXPECT_EQ(result.exit_status, 0) << result.output;
  const std::size_t warning = result.log.find("运行结果通知通过webhook发送失败（不影响本次运行）");
  ASSERT_NE(warning, std::string::npos) << result.log;
  EXPECT_NE(result.log.find("timed out", warning), std::string::npos) << result.log.substr(warning);
}

// A channel of every push kind, each aimed at its stand-in receiver with keys it knows. DingTalk
// and Feishu are bots with the stand-in's signing secret. `wecom_key` lets a test give WeCom a
// key the service doesn't know.
struct ChannelSecret {
  const char* receiver;  // the part of the receiver's path that names it
  const char* secret;    // a value that must never be seen outside config.toml
};
const std::vector<ChannelSecret> kChannelSecrets = {
    {"/notify/webhook", "/notify/webhook"},
    {"/notify/serverchan/", "SCTgood1234sendkey"},
    {"/notify/pushplus/send", "pp-token-5678abcd"},
    {"/notify/dingtalk/robot/send", "signed-ding-abc123"},
    {"/notify/wecom/webhook/send", "wecom-key-9f8e7d"},
    {"/notify/feishu/", "signed-feishu-77zz"},
    {"/notify/telegram/bot", "123456:tg-Token-xyz"},
    {"/notify/bark/", "bark-device-key-1"},
    {"/notify/gotify/message", "gotify-app-token-1"},
    {"/notify/ntfy/", "tk_ntfy_secret_1"},
};
constexpr const char* kSignSecret = "SECkestrix-test-sign-secret";

std::string channels_config(const Sim& sim, const std::string& wecom_key = "wecom-key-9f8e7d") {
  const std::string base = "https://" + sim.info().at("hosts").at("pages").get<std::string>() + "/notify";
  std::string text;
  const auto channel = [&](const std::string& kind, const std::string& keys) {
    text += "[[notify.channels]]\nkind = \"" + kind + "\"\n" + keys;
  };
  channel("webhook", "url = \"" + base + "/webhook\"\n");
  channel("serverchan", "sendkey = \"SCTgood1234sendkey\"\napi_base = \"" + base + "/serverchan\"\n");
  channel("pushplus", "token = \"pp-token-5678abcd\"\napi_base = \"" + base + "/pushplus\"\n");
  channel("dingtalk", "url = \"" + base + "/dingtalk/robot/send?access_token=signed-ding-abc123\"\nsecret = \"" +
                          kSignSecret + "\"\n");
  channel("wecom", "url = \"" + base + "/wecom/webhook/send?key=" + wecom_key + "\"\n");
  channel("feishu", "url = \"" + base + "/feishu/open-apis/bot/v2/hook/signed-feishu-77zz\"\nsecret = \"" +
                        kSignSecret + "\"\n");
  channel("telegram", "bot_token = \"123456:tg-Token-xyz\"\nchat_id = \"42\"\napi_base = \"" + base + "/telegram\"\n");
  channel("bark", "url = \"" + base + "/bark/bark-device-key-1\"\n");
  channel("gotify", "url = \"" + base + "/gotify\"\ntoken = \"gotify-app-token-1\"\n");
  channel("ntfy", "url = \"" + base + "/ntfy/private-kestrix\"\ntoken = \"tk_ntfy_secret_1\"\n");
  return text;
}

// The requests each receiver got.
std::size_t received_by(Sim& sim, const char* receiver) {
  return journal_requests(sim.journal(), receiver).size();
}

TEST(NotifyE2E, EveryPushServiceReceivesTheSummaryAsItExpects) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local", "[notify]\n" + channels_config(sim));
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;

  const Json journal = sim.journal();
  for (const ChannelSecret& channel : kChannelSecrets) {
    SCOPED_TRACE(channel.receiver);
    const std::vector<Json> requests = journal_requests(journal, channel.receiver);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].value("rejected", "?"), "") << requests[0].dump();
    const std::string sent = requests[0].at("body").get<std::string>() + requests[0].at("target").get<std::string>();
    EXPECT_TRUE(sent.find("账号一") != std::string::npos || sent.find("%E8%B4%A6%E5%8F%B7%E4%B8%80") != std::string::npos)
        << sent;
    if (std::string(channel.secret) != "/notify/webhook") {
      EXPECT_EQ(result.log.find(channel.secret), std::string::npos) << channel.secret;
      EXPECT_EQ(result.output.find(channel.secret), std::string::npos) << channel.secret;
    }
  }
  // The services that render Markdown get it; ntfy's title came as an encoded word and reads back.
  const Json ding = Json::parse(journal_requests(journal, "/notify/dingtalk/")[0].at("body").get<std::string>());
  EXPECT_EQ(ding.at("msgtype"), "markdown");
  const Json ntfy = journal_requests(journal, "/notify/ntfy/")[0];
  EXPECT_EQ(ntfy.at("headers").at("Title").get<std::string>().rfind("=?UTF-8?B?", 0), 0u);
  EXPECT_NE(ntfy.at("reply").at("title").get<std::string>().find("运行完毕"), std::string::npos);
  for (const char* kind : {"webhook（第1个）", "dingtalk（第4个）", "ntfy（第10个）"}) {
    EXPECT_NE(result.log.find(std::string("运行结果通知已通过") + kind + "发送"), std::string::npos) << kind;
  }
  EXPECT_EQ(result.log.find("发送失败"), std::string::npos) << result.log;
}

TEST(NotifyE2E, OneRefusingChannelIsAWarningAndTheOthersAreSent) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local", "[notify]\n" + channels_config(sim, "bad-wecom-key-0001"));
  const RunResult result = run_kestrix(dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.output;
  const std::size_t warning = result.log.find("运行结果通知通过wecom（第5个）发送失败（不影响本次运行）：");
  ASSERT_NE(warning, std::string::npos) << result.log;
  EXPECT_NE(result.log.find("错误码 93000：invalid webhook url", warning), std::string::npos) << result.log.substr(warning);
  EXPECT_EQ(count_of(result.log, "发送失败"), 1u) << result.log;
  EXPECT_EQ(result.log.find("bad-wecom-key-0001"), std::string::npos);
  for (const char* receiver : {"/notify/serverchan/", "/notify/telegram/bot", "/notify/ntfy/"}) {
    EXPECT_EQ(received_by(sim, receiver), 1u) << receiver;
  }
}

TEST(NotifyE2E, ProblemsOnlySendsNothingAfterACleanRunAndSendsAfterAFailure) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local",
             "[common]\nhttp_timeout = 1\n[common.retry]\nretry_wait_time = 0.2\n"
             "[notify]\nnotify_on = \"problems\"\nwebhook_url = \"" + webhook_url(sim) + "\"\n");
  const RunResult clean = run_kestrix(dir.path());
  ASSERT_EQ(clean.exit_status, 0) << clean.output;
  EXPECT_EQ(received_by(sim, "/notify/"), 0u);
  EXPECT_NE(clean.log.find("notify_on = \"problems\""), std::string::npos) << clean.log;

  sim.fault({{"host", "djc_app_host"}, {"path", "jfcloud_flow"}, {"kind", "html"}});
  const RunResult failed = run_kestrix(dir.path());
  EXPECT_EQ(failed.exit_status, 1) << failed.output;
  const std::vector<Json> summaries = received_summaries(sim);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_NE(summaries[0].at("title").get<std::string>().find("运行出错"), std::string::npos);
}

TEST(NotifyE2E, NotifySettingsThatFailSendNothingAndSayWhyOnce) {
  TempDir dir;
  Sim sim(dir.path());
  // The overlay's failures don't stop a run, but its [notify] is half read: nothing is sent.
  write_file(dir.path() / "config.toml.local",
             "[notify]\nwebhook_url = \"" + webhook_url(sim) + "\"\n"
             "[[notify.channels]]\nkind = \"gotify\"\nurl = \"https://gotify.example\"\n");
  const RunResult result = run_kestrix(dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(received_by(sim, "/notify/"), 0u);
  EXPECT_EQ(count_of(result.log, "[notify] 的设置有误，本次不发送运行结果通知："), 1u) << result.log;
  EXPECT_NE(result.log.find("notify.channels[0].token"), std::string::npos) << result.log;
}

TEST(NotifyE2E, TestNotifyReportsEachChannelAndItsExitStatusSaysWhetherAllWorked) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local", "[notify]\n" + channels_config(sim));
  const RunResult ok = run_kestrix(dir.path(), std::chrono::seconds(60), {}, {"--test-notify"});
  EXPECT_EQ(ok.exit_status, 0) << ok.output;
  EXPECT_EQ(count_of(ok.output, "：发送成功\n"), kChannelSecrets.size()) << ok.output;
  EXPECT_NE(ok.output.find("telegram（第7个）：发送成功\n"), std::string::npos) << ok.output;
  EXPECT_EQ(received_by(sim, "/notify/"), kChannelSecrets.size());
  EXPECT_EQ(received_by(sim, "jfcloud_flow"), 0u) << "no daily work";

  write_file(dir.path() / "config.toml.local", "[notify]\n" + channels_config(sim, "bad-wecom-key-0001"));
  const RunResult one_failed = run_kestrix(dir.path(), std::chrono::seconds(60), {}, {"--test-notify"});
  EXPECT_EQ(one_failed.exit_status, 1) << one_failed.output;
  EXPECT_NE(one_failed.output.find("wecom（第5个）：发送失败：HTTP 200，错误码 93000"), std::string::npos)
      << one_failed.output;
  EXPECT_EQ(count_of(one_failed.output, "：发送成功\n"), kChannelSecrets.size() - 1) << one_failed.output;
  EXPECT_EQ(one_failed.output.find("bad-wecom-key-0001"), std::string::npos);

  // Settings that fail, no channel, or no configuration: nothing to test, as with a wrong option.
  write_file(dir.path() / "config.toml.local", "[[notify.channels]]\nkind = \"slack\"\n");
  const RunResult broken = run_kestrix(dir.path(), std::chrono::seconds(60), {}, {"--test-notify"});
  EXPECT_EQ(broken.exit_status, 255) << broken.output;
  EXPECT_NE(broken.output.find("notify.channels[0].kind"), std::string::npos) << broken.output;
  write_file(dir.path() / "config.toml.local", "");
  const RunResult none = run_kestrix(dir.path(), std::chrono::seconds(60), {}, {"--test-notify"});
  EXPECT_EQ(none.exit_status, 255) << none.output;
  EXPECT_NE(none.output.find("没有设置任何通知通道"), std::string::npos) << none.output;
  TempDir empty;
  const RunResult no_config = run_kestrix(empty.path(), std::chrono::seconds(60), {}, {"--test-notify"});
  EXPECT_EQ(no_config.exit_status, 255) << no_config.output;
  EXPECT_NE(no_config.output.find("没有config.toml"), std::string::npos) << no_config.output;
  const RunResult help = run_kestrix(empty.path(), std::chrono::seconds(30), {}, {"--help"});
  EXPECT_NE(help.output.find("--test-notify"), std::string::npos);
}

TEST(NotifyE2E, DiagnosticReportMasksEveryChannelSecret) {
  TempDir dir;
  Sim sim(dir.path());
  write_file(dir.path() / "config.toml.local",
             "[notify]\nsmtp_url = \"smtps://mailuser:mail-pass-321@smtp.example:465\"\n"
             "mail_from = \"a@example.com\"\nmail_to = [\"b@example.com\"]\n" +
                 channels_config(sim) +
                 "[[notify.channels]]\nkind = \"mail\"\nsmtp_url = \"smtps://chuser:ch-mail-pw-987@smtp.example:465\"\n"
                 "smtp_password = \"ch-smtp-password-1\"\nmail_from = \"a@example.com\"\nmail_to = [\"b@example.com\"]\n");
  // A run first, so that the report's log part has the sends in it.
  ASSERT_EQ(run_kestrix(dir.path()).exit_status, 0);
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60), {}, {"--diagnose"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::string report;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("kestrix-diagnose-")) report = read_file(entry.path());
  }
  ASSERT_FALSE(report.empty()) << result.output;
  EXPECT_NE(report.find("\"kind\": \"ntfy\""), std::string::npos) << report;
  std::vector<std::string> secrets = {"mail-pass-321", "mailuser:mail-pass-321", "ch-mail-pw-987",
                                      "ch-smtp-password-1", kSignSecret, "/notify/ntfy/private-kestrix"};
  for (const ChannelSecret& channel : kChannelSecrets) secrets.push_back(channel.secret);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(report.find(secret), std::string::npos) << "in the clear: " << secret;
  }
}

// The test's own SMTP server (tests/e2e/smtp_test_server.py) with a certificate made here and
// trusted through the deployment's extra CA file; killed at the end.
class SmtpServer {
 public:
  SmtpServer(const fs::path& dir, const fs::path& ca_file, bool offer_starttls) : dir_(dir) {
    const std::string cert = (dir / "smtp-cert.pem").string();
    const std::string key = (dir / "smtp-key.pem").string();
    const std::string make_cert =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
        "' 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl failed");
    std::ofstream(ca_file, std::ios::app) << read_file(cert);

    const std::string script = std::string(KESTRIX_SOURCE_DIR) + "/tests/e2e/smtp_test_server.py";
    const std::string port_file = (dir / "smtp-port").string();
    const std::string output = (dir / "mail.jsonl").string();
    std::vector<std::string> args = {"python3", script, cert, key, port_file, output};
    if (!offer_starttls) args.push_back("--no-starttls");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start python3");
    }
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    port_ = std::stoi(read_file(port_file));
  }
  ~SmtpServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }
  // The messages received, one JSON object each.
  std::vector<Json> messages() const {
    std::vector<Json> result;
    if (!fs::exists(dir_ / "mail.jsonl")) return result;
    std::ifstream in(dir_ / "mail.jsonl");
    for (std::string line; std::getline(in, line);) result.push_back(Json::parse(line));
    return result;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string mail_config(int port) {
  return "[notify]\nsmtp_url = \"smtp://localhost:" + std::to_string(port) +
         "\"\nsmtp_user = \"kestrix@example.com\"\nsmtp_password = \"" + kMailPassword +
         "\"\nmail_from = \"kestrix@example.com\"\nmail_to = [\"me@example.com\", \"other@example.com\"]\n"
         "timeout_seconds = 5\n";
}

// The base64 text of a mail body decoded (lines of 76 characters); "" when it isn't base64.
std::string decode_base64_lines(std::string encoded) {
  std::erase_if(encoded, [](char c) { return c == '\r' || c == '\n'; });
  return kestrix::decode_base64(encoded).value_or("");
}

TEST(NotifyE2E, SummaryMailArrivesOverStartTls) {
  TempDir dir;
  Sim sim(dir.path());
  SmtpServer smtp(dir.path(), sim.info().at("ca_file").get<std::string>(), true);
  write_file(dir.path() / "config.toml.local", mail_config(smtp.port()));
  const RunResult result = run_kestrix(dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.log.find("运行结果通知已通过邮件发送"), std::string::npos) << result.log;

  const std::vector<Json> mails = smtp.messages();
  ASSERT_EQ(mails.size(), 1u);
  const Json& mail = mails[0];
  EXPECT_TRUE(mail.at("tls").get<bool>());
  EXPECT_EQ(mail.at("user"), "kestrix@example.com");
  EXPECT_EQ(mail.at("password"), kMailPassword);  // given to the server, over TLS only
  EXPECT_EQ(mail.at("rcpt_to"), Json::array({"TO:<me@example.com>", "TO:<other@example.com>"}));
  const std::string data = mail.at("data");
  const std::size_t subject = data.find("Subject: =?UTF-8?B?");
  ASSERT_NE(subject, std::string::npos) << data;
  const std::size_t subject_end = data.find("?=", subject);
  EXPECT_NE(decode_base64_lines(data.substr(subject + 19, subject_end - subject - 19)).find("运行完毕"),
            std::string::npos);
  const std::string body = decode_base64_lines(data.substr(data.find("\n\n") + 2));
  EXPECT_NE(body.find("【账号一】"), std::string::npos) << body;
  EXPECT_NE(body.find("【账号二】"), std::string::npos) << body;
  expect_no_secret(dir.path(), data + body, kMailPassword);
  EXPECT_EQ(result.log.find(kMailPassword), std::string::npos);
}

TEST(NotifyE2E, MailIsNotSentWithoutStartTls) {
  TempDir dir;
  Sim sim(dir.path());
  SmtpServer smtp(dir.path(), sim.info().at("ca_file").get<std::string>(), false);
  write_file(dir.path() / "config.toml.local", mail_config(smtp.port()));
  const RunResult result = run_kestrix(dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_NE(result.log.find("运行结果通知通过邮件发送失败（不影响本次运行）"), std::string::npos)
      << result.log;
  EXPECT_EQ(result.log.find(kMailPassword), std::string::npos);
}

}  // namespace
}  // namespace e2e
