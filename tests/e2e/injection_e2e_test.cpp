// Text from outside that tries to be more than text: credentials that would add request headers
// or cookies, replies that would forge log lines or drive the terminal, replies that echo a
// secret. Run through the real program against the stand-in services.
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {


// A uin or skey that would add a header or a cookie to every request ends the program at load
// with the read-error message naming the key; no request carries it.
TEST(InjectedCredentials, AreRefusedAtLoadNamingTheKey) {
  struct Case {
    const char* value_line;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"skey = \"@RnV7ajx65\\r\\nX-KXINJ: 2\"", "account_configs[0].account_info.skey"},
      {"uin = \"o0100000001\\r\\nX-KXINJ: 2\"", "account_configs[0].account_info.uin"},
      {"uin = \"o0100000001\\nX-KXINJ: 2\"", "account_configs[0].account_info.uin"},
      {"uin = \"o0100000001; admin=1\"", "account_configs[0].account_info.uin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_line);
    TempDir dir;
    Sim sim(dir.path());
    write_file(dir.path() / "config.toml",
               "[[account_configs]]\nname = \"账号一\"\n[account_configs.account_info]\n" + std::string(c.value_line) +
                   "\n");

    const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));

    EXPECT_EQ(result.exit_status, 255) << result.output;
    EXPECT_NE(result.output.find(kReadError), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("invalid value for key \"" + c.key + "\""), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("\nX-KXINJ"), std::string::npos) << result.output;
    for (const auto& request : sim.journal()) {
      EXPECT_EQ(request.dump().find("KXINJ"), std::string::npos) << request.dump();
      EXPECT_EQ(request.dump().find("admin"), std::string::npos) << request.dump();
    }
  }
}

// One run against the default accounts: a reply whose message URL-decodes to a line break, a
// forged log line, a window-title and a clear-screen sequence shows them escaped on the console
// and in the log file; a reply that echoes 账号一's skey shows it masked; the log's folder and file
// are the owner's only.
TEST(OutsideText, RepliesAreEscapedSecretsMaskedAndTheLogIsPrivate) {
  TempDir dir;
  Sim sim(dir.path());
  std::smatch match;
  const std::string config = read_file(dir.path() / "config.toml");
  ASSERT_TRUE(std::regex_search(config, match, std::regex("skey = \"(@[^\"]+)\""))) << config;
  const std::string skey = match[1];
  ASSERT_GE(skey.size(), 8u);

  sim.fault({{"host", "djc_app_host"},
             {"service", "app.message.imsdk.login"},
             {"kind", "result_code"},
             {"member", "msg"},
             {"value", "ok%0A2026-01-01+00:00:00,000+[kestrix]+fake:1+ERROR:+forged%1B]0;title%07%1B[2J"}});
  sim.fault({{"host", "djc_app_host"},
             {"service", "app.login.user.first"},
             {"kind", "result_code"},
             {"member", "msg"},
             {"value", "your skey is " + skey}});

  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(240));
  EXPECT_EQ(result.exit_status, 0) << result.output;

  const std::string escaped =
      "2.1.1 发送imsdk登录事件\t{\"ret\": 0, \"msg\": \"ok\\n2026-01-01 00:00:00,000 [kestrix] fake:1 ERROR: "
      "forged\\x1b]0;title\\x07\\x1b[2J\"}";
  const std::string masked = skey.substr(0, 2) + "***(" + std::to_string(skey.size()) + ")";
  for (const std::string* out : {&result.output, &result.log}) {
    EXPECT_NE(out->find(escaped), std::string::npos) << *out;
    EXPECT_EQ(out->find("\n2026-01-01 00:00:00,000 [kestrix] fake"), std::string::npos) << *out;
    EXPECT_EQ(out->find("\x1b]"), std::string::npos) << *out;
    EXPECT_EQ(out->find("\x1b[2J"), std::string::npos) << *out;
    EXPECT_EQ(out->find('\x07'), std::string::npos) << *out;

    EXPECT_NE(out->find("\"msg\": \"your skey is " + masked + "\""), std::string::npos) << *out;
    EXPECT_EQ(out->find(skey), std::string::npos) << *out;
  }

  const fs::path logs = dir.path() / "logs";
  EXPECT_EQ(mode_of(logs), 0700u);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace e2e
