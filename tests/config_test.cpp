// Loading config.toml and its overlay into the global record: defaults, overlay rules, the exits
// with their messages, the name checks, the device-id file and the derived credential values.
#include "config/config.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/deployment.h"
#include "config/record_toml.h"
#include "core/exit.h"
#include "core/json.h"
#include "core/log.h"
#include "core/util.h"
#include "config/sign.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh working directory holding public_key.der and .cached, with the
// deployment's signing key, a default global record and a sink that keeps every log message.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current directory is still the old one here, so the target is given through dir_; from
    // enter() on, relative paths such as .cached lie inside the scratch directory.
    fs::copy_file(fs::path(KESTRIX_SOURCE_DIR) / "resources" / "public_key.der", dir_ / "public_key.der");
    dir_.enter();
    fs::create_directories(".cached");

    // Earlier tests may have replaced the process-wide deployment record, so it is read again for
    // each test.
    load_deployment(std::string(KESTRIX_SOURCE_DIR) + "/resources/deployment.toml");
    // load_config() merges into the global record, so a test must start from a default one or it
    // would see common values left by the test before.
    config() = Config();
    // Unknown keys are reported once and then remembered for later loads; without forgetting them,
    // a key that an earlier test used would give no warning here.
    forget_reported_unknown_keys();
    clear_messages();
  }

  void TearDown() override {
    // Console level, check-only mode and the record are shared by the process, so they go back to
    // their normal values for the tests that follow.
    log::set_console_level(log::Level::info);
    set_check_only_loading(false);
    config() = Config();
  }

  // Replaces the file's content. Binary mode keeps line breaks and bytes that aren't valid UTF-8
  // exactly as the case gives them, and the temporary stream is closed at the end of the
  // statement, so a load right after sees the whole text.
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // A file that can't be opened gives an empty string rather than an error, so a comparison with
  // expected text is what reveals it.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Loads both files; the status of an exit request, or nothing when loading went through.
  static std::optional<int> load() {
    // Only an ExitRequest is turned into a status; another exception leaves load() and fails the
    // test. Thus std::nullopt means that loading finished, and the -1 in the failure tests is the
    // status that was asked for.
    try {
      load_config();
      return std::nullopt;
    } catch (const ExitRequest& e) {
      return e.status();
    }
  }

  // Starts a fresh message record.
  void clear_messages() { log_.clear(); }

  // Every message logged since the last clear_messages(), one per line.
  std::string messages() const { return log_.text(); }

  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const AccountConfig& account : config().account_configs) result.push_back(account.name);
    return result;
  }

  test::ScratchDir dir_{"kestrix_config_test"};
  test::LogCapture log_;
};

// The third group must begin with 1, the UUID version, and hexadecimal letters must be lower case.
// It describes newly made ids; ids read from a file may be in capitals.
const std::regex kUuidV1("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");

TEST_F(ConfigTest, OneNamedAccountGetsEveryDefault) {
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
  ASSERT_EQ(load(), std::nullopt) << messages();

  ASSERT_EQ(names(), std::vector<std::string>{"甲"});
  const AccountConfig& account = config().account_configs[0];
  EXPECT_TRUE(account.is_enabled());
  EXPECT_EQ(account.login_mode, "by_hand");
  EXPECT_EQ(account.function_switches.to_string().find("false"), std::string::npos)
      << account.function_switches.to_string();
  EXPECT_EQ(account.mobile_game_role_info.game_name, "任意手游");
  EXPECT_TRUE(account.mobile_game_role_info.use_any_binded_mobile_game());
  EXPECT_TRUE(account.exchange_items.empty());
  EXPECT_TRUE(account.xinyue_operations.empty());

  // Derived values.
  EXPECT_TRUE(std::regex_match(account.sDeviceID, kUuidV1)) << account.sDeviceID;
  EXPECT_EQ(read(".cached/.sDeviceID.甲.txt"), account.sDeviceID);
  EXPECT_EQ(account.aes_key, deployment().djc_aes_key);
  EXPECT_EQ(account.rsa_public_key_file, "public_key.der");
  EXPECT_EQ(account.g_tk, std::to_string(getACSRFTokenForAMS(account.account_info.skey)));
  EXPECT_TRUE(std::regex_match(account.sDjcSign, std::regex("([0-9a-f]{2})+"))) << account.sDjcSign;

  // The text form never shows the credentials.
  const std::string text = config().to_string();
  EXPECT_EQ(text.find(account.account_info.skey), std::string::npos);
  EXPECT_EQ(text.find(account.account_info.password), std::string::npos);
  EXPECT_EQ(text.find(account.aes_key), std::string::npos);
  // The key stays visible with a mask of six stars as its value, while the device id is shown in
  // full.
  EXPECT_NE(text.find(R"("skey": "******")"), std::string::npos);
  EXPECT_NE(text.find(R"("sDeviceID": ")" + account.sDeviceID + "\""), std::string::npos);

  // Nothing was reported and the common table kept its defaults.
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(config().common.http_timeout, 10.0);
  EXPECT_EQ(config().common.log_level, "info");
}

// Covers unknown keys at the top level, in tables and in an account, plus two keys whose values
// the loader derives itself. Loading succeeds: the known keys around them are still read, such as
// max_retry_count = 7, while login_timeout, which isn't given, keeps 600.
TEST_F(ConfigTest, UnknownKeysAndDerivedKeysInTheFileAreIgnoredWithAWarning) {
  write("config.toml", R"(
surprise = 1
[common]
oddity = true
[common.login]
max_retry_count = 7
not_a_setting = 1
[[account_configs]]
name = "甲"
g_tk = "1"
sDeviceID = "from-the-file"
[account_configs.account_info]
skey = "abc"
extra = "x"
)");
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(config().common.login.max_retry_count, 7);
  EXPECT_EQ(config().common.login.login_timeout, 600.0);
  const AccountConfig& account = config().account_configs.at(0);
  // This is the value for skey "abc", the same that updateUinSkey() gives in a later test, and not
  // the "1" from the file.
  EXPECT_EQ(account.g_tk, "193485963");
  EXPECT_EQ(account.sDeviceID.size(), 36u);
  // One warning each, with its line and full path; a derived field is not read from the file.
  const std::string ignored = " 不是程序会读取的配置项，将被忽略，请检查它的拼写和所在的表";
  EXPECT_EQ(log_.lines_at(log::Level::warning),
            (std::vector<std::string>{"config.toml 第2行的 surprise" + ignored,
                                      "config.toml 第4行的 common.oddity" + ignored,
                                      "config.toml 第7行的 common.login.not_a_setting" + ignored,
                                      "config.toml 第10行的 account_configs[0].g_tk" + ignored,
                                      "config.toml 第11行的 account_configs[0].sDeviceID" + ignored,
                                      "config.toml 第14行的 account_configs[0].account_info.extra" + ignored}));

  // The run loads its files more than once: the same keys are not reported again.
  clear_messages();
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(messages(), "");
}

// A misspelt key or table gets the nearest key that is read at its place, in the main file and in
// the overlay, whose warnings name it.
TEST_F(ConfigTest, MisspeltKeysAreWarnedWithTheNearestKnownKey) {
  // An unknown table is reported once, as [notfy] here, and the webhook_url inside it gets no
  // warning of its own.
  write("config.toml", "[notfy]\nwebhook_url = \"\"\n[[account_configs]]\nname = \"甲\"\n"
                       "[account_configs.function_switches]\nget_djcc = false\n");
  // Log_Level differs from the known key by case alone and is still ignored, since keys are
  // matched exactly; max_retyr_count swaps two letters. Both warnings carry the overlay's file
  // name and the overlay's own line numbers.
  write("config.toml.local", "[common]\nLog_Level = \"info\"\n[common.retry]\nmax_retyr_count = 2\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(log_.lines_at(log::Level::warning),
            (std::vector<std::string>{
                "config.toml 第1行的 notfy 不是程序会读取的配置项，将被忽略，是否应为 notify？",
                "config.toml 第6行的 account_configs[0].function_switches.get_djcc 不是程序会读取的配置项，将被忽略，是否应为 get_djc？",
                "config.toml.local 第2行的 common.Log_Level 不是程序会读取的配置项，将被忽略，是否应为 log_level？",
                "config.toml.local 第4行的 common.retry.max_retyr_count 不是程序会读取的配置项，将被忽略，是否应为 max_retry_count？"}));
  // The misspelt switch keeps its default.
  EXPECT_TRUE(config().account_configs.at(0).function_switches.get_djc);
}

// Loading for a check writes no device-id file and reports what the run would pass over in
// silence: a broken overlay.
TEST_F(ConfigTest, CheckOnlyLoadingWritesNothingAndReportsTheOverlay) {
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
  write("config.toml.local", "[common\n");
  set_check_only_loading(true);
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(config().account_configs.at(0).sDeviceID.size(), 36u);
  EXPECT_FALSE(fs::exists(".cached/.sDeviceID.甲.txt"));
  const std::vector<std::string> errors = log_.lines_at(log::Level::error);
  ASSERT_EQ(errors.size(), 1u) << messages();
  EXPECT_NE(errors[0].find("读取config.toml.local（" + (fs::current_path() / "config.toml.local").string() + "）出错"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("line 1"), std::string::npos) << errors[0];

  // A run's loading says nothing of the overlay and writes the device id.
  set_check_only_loading(false);
  clear_messages();
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(messages(), "");
  EXPECT_TRUE(fs::exists(".cached/.sDeviceID.甲.txt"));
}

TEST_F(ConfigTest, UpdateUinSkeyRecomputesDerivedValues) {
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  // Refers into the global vector, so it must not be used after another load, which rebuilds the
  // accounts.
  AccountConfig& account = config().account_configs[0];
  const std::string old_sign = account.sDjcSign;
  // Both credentials are replaced at once and the values derived from them are computed again.
  // Setting the two fields directly would leave g_tk and sDjcSign at their old values, so a new
  // login has to go through this method.
  account.updateUinSkey("o0012345", "abc");
  EXPECT_EQ(account.account_info.uin, "o0012345");
  EXPECT_EQ(account.account_info.skey, "abc");
  EXPECT_EQ(account.g_tk, "193485963");
  EXPECT_NE(account.sDjcSign, old_sign);
}

// In these cases loading goes through without a message even when the overlay is faulty. What
// survives depends on where it fails. A text that can't be parsed changes nothing, not even
// through the valid lines before the fault. Once parsed, keys are applied one after another, so
// http_timeout = 30 stays although "Debug" is refused after it, and that log_level stays in the
// record too.
TEST_F(ConfigTest, OverlayRules) {
  struct Case {
    const char* name;
    std::string overlay;
    std::vector<std::string> names;
    const char* log_level;
    double http_timeout;
  };
  // The nesting case opens 80 arrays around one number; the log_level above it must not be
  // applied, so excessive depth counts as a parse failure. The inf case parses, but its value is
  // refused before it is stored, so the default of 10 stays.
  const Case cases[] = {
      {"log level only keeps the accounts", "[common]\nlog_level = \"debug\"\n", {"甲", "乙"}, "debug", 10},
      {"accounts replace the whole sequence", "[[account_configs]]\nname = \"丙\"\n", {"丙"}, "info", 10},
      {"syntax error changes nothing", "[common]\nlog_level = \"debug\"\nhttp_timeout = \n", {"甲", "乙"}, "info", 10},
      {"not UTF-8 changes nothing", "[common]\nlog_level = \"debug\xff\"\n", {"甲", "乙"}, "info", 10},
      {"values before a failure stay applied", "[common]\nhttp_timeout = 30\nlog_level = \"Debug\"\n", {"甲", "乙"}, "Debug", 30},
      {"an impossible time-out is not taken", "[common]\nhttp_timeout = inf\n", {"甲", "乙"}, "info", 10},
      {"nor a nesting too deep to parse", "[common]\nlog_level = \"debug\"\nx = " + std::string(80, '[') + "1" +
       std::string(80, ']') + "\n", {"甲", "乙"}, "info", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Common values survive from one load to the next, so without a fresh record the "debug" of
    // the first case would show up in the second.
    config() = Config();
    clear_messages();
    write("config.toml", "[[account_configs]]\nname = \"甲\"\n[[account_configs]]\nname = \"乙\"\n");
    write("config.toml.local", c.overlay);
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(config().common.log_level, c.log_level);
    EXPECT_EQ(config().common.http_timeout, c.http_timeout);
    EXPECT_EQ(messages(), "");
  }
}

// The overlay is optional: its absence isn't an error and doesn't log anything, unlike a missing
// config.toml, which ends the load with an exit request.
TEST_F(ConfigTest, MissingOverlayIsSilent) {
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(names(), std::vector<std::string>{"甲"});
  EXPECT_EQ(messages(), "");
}

// Each case: the main file (nothing: missing), an overlay, and the texts the messages must hold.
TEST_F(ConfigTest, FailuresLogTheirMessageAndRequestExit) {
  const std::string bad_encoding = color("fg_bold_yellow") +
      "config.toml的编码格式有问题，应为utf-8，如果使用系统自带记事本的话，请下载vscode或notepad++等文本编辑器\n错误信息：";
  const std::string read_error = color("fg_bold_red") +
      "读取config.toml文件出错，是否直接在压缩包中打开了或者toml语法有问题？\n具体出错为：";
  const std::string read_error_hint = color("fg_bold_yellow") +
      "若未完整解压，请先解压。否则请根据上面的英文报错信息，自行百度学习toml的基本语法，然后处理对应行的语法错误（看不懂的话自行用百度翻译或有道翻译）";
  const std::string bad_config = "配置有误，请根据提示信息修改";
  const std::string rule =
      "不能包含 / \\ : * ? \" < > | 或控制字符，不能是.或..，也不能是CON、PRN、AUX、NUL、COM1-COM9、LPT1-LPT9等Windows设备名";
  // The refused name stands before this text in the message. Device names are matched without
  // regard to case or extension, as "Com3.txt" shows, and a tab in a name is displayed as \x09.
  const std::string unusable = "不能用作文件名（" + rule + "），请调整为其他名字";
  struct Case {
    const char* name;
    // No value means that config.toml doesn't exist, which differs from an empty file.
    std::optional<std::string> main;
    // An empty text means that no overlay file is written.
    std::string overlay;
    std::vector<std::string> expected;
  };
  // In "not UTF-8" the bad byte \xc3 has offset 22, after 9 bytes for the [common] line and 13 for
  // the key up to its opening quote; the \x28 after it can't continue a character. Account
  // messages count from 1 (第2个账号), while key paths count from 0, so channels[1] is the second
  // channel.
  const Case cases[] = {
      {"missing file", std::nullopt, "", {read_error, read_error_hint, "第一次使用时，请把随程序提供的示例配置 "}},
      {"not UTF-8", std::string("[common]\nlog_level = \"\xc3\x28\"\n"), "", {bad_encoding, "offset 22"}},
      {"BOM before #", std::string("\xEF\xBB\xBF# 注释\n[common]\n"), "", {bad_encoding, "byte-order mark"}},
      {"syntax error", std::string("[common]\nhttp_timeout = = 3\n"), "", {read_error, "(line 2, column", read_error_hint}},
      {"capitalised log_level", std::string("[common]\nlog_level = \"Info\"\n"), "", {read_error, "log_level \"Info\""}},
      {"wrong type", std::string("[common.retry]\nmax_retry_count = \"3\"\n"), "",
       {read_error, "wrong type for key \"common.retry.max_retry_count\": expected an integer, got a string"}},
      {"two default names", std::string("[[account_configs]]\n[[account_configs]]\n"), "",
       {"第2个账号的名称 默认账号 与第1个账号的名称重复，请调整为不同的名字\n" + bad_config}},
      {"empty name", std::string("[[account_configs]]\nname = \"\"\n"), "",
       {"第1个账号未设置名称，请确保已填写对应账号配置的name\n" + bad_config}},
      {"path in name", std::string("[[account_configs]]\nname = \"甲\"\n[[account_configs]]\nname = \"../x\"\n"), "",
       {"第2个账号的名称 ../x " + unusable + "\n" + bad_config}},
      {"backslash in name", std::string("[[account_configs]]\nname = 'a\\b'\n"), "", {"第1个账号的名称 a\\b " + unusable}},
      {"dot name", std::string("[[account_configs]]\nname = \".\"\n"), "", {"第1个账号的名称 . " + unusable}},
      {"dot-dot name", std::string("[[account_configs]]\nname = \"..\"\n"), "", {"第1个账号的名称 .. " + unusable}},
      {"control character", std::string("[[account_configs]]\nname = \"a\\tb\"\n"), "", {"第1个账号的名称 a\\x09b " + unusable}},
      {"fixed team id", std::string("[[common.fixed_teams]]\nid = \"a/b\"\n"), "",
       {"第1个固定队的id a/b 不能用作文件名（" + rule + "），请调整为其他id\n" + bad_config}},
      {"fixed team id of a device", std::string("[[common.fixed_teams]]\nid = \"aux\"\n"), "",
       {"第1个固定队的id aux 不能用作文件名（"}},
      {"reserved character", std::string("[[account_configs]]\nname = \"a:b\"\n"), "", {"第1个账号的名称 a:b " + unusable}},
      {"device name", std::string("[[account_configs]]\nname = \"Com3.txt\"\n"), "", {"第1个账号的名称 Com3.txt " + unusable}},
      {"time-out of zero", std::string("[common]\nhttp_timeout = 0\n"), "",
       {read_error, "invalid value for key \"common.http_timeout\": expected a number of seconds above 0 and at most 86400, got 0"}},
      {"time-out too large", std::string("[common]\nhttp_timeout = 1e30\n"), "",
       {"invalid value for key \"common.http_timeout\": expected a number of seconds above 0 and at most 86400, got 1e+30"}},
      {"negative time-out", std::string("[common]\nhttp_timeout = -3\n"), "", {"key \"common.http_timeout\"", "got -3"}},
      {"undefined login time-out", std::string("[common.login]\nlogin_timeout = nan\n"), "",
       {"invalid value for key \"common.login.login_timeout\"", "got nan"}},
      {"negative wait", std::string("[common.retry]\nretry_wait_time = -1\n"), "",
       {"invalid value for key \"common.retry.retry_wait_time\": expected a number of seconds from 0 and at most 3600"}},
      {"webhook over http to another host", std::string("[notify]\nwebhook_url = \"http://example.com/hook\"\n"), "",
       {read_error, "invalid value for key \"notify.webhook_url\": an http address is allowed only for this machine",
        "got host \"example.com\""}},
      {"webhook http host hidden behind a user", std::string("[notify]\nwebhook_url = \"http://localhost@evil.example/x\"\n"), "",
       {"got host \"evil.example\""}},
      {"webhook of another scheme", std::string("[notify]\nwebhook_url = \"ftp://example.com/\"\n"), "",
       {"key \"notify.webhook_url\": expected an https address, got scheme \"ftp\""}},
      {"webhook without a host", std::string("[notify]\nwebhook_url = \"https:///hook\"\n"), "",
       {"key \"notify.webhook_url\": expected an address"}},
      {"webhook of the wrong type", std::string("[notify]\nwebhook_url = 1\n"), "",
       {"wrong type for key \"notify.webhook_url\": expected a string"}},
      {"mail_to not a list", std::string("[notify]\nsmtp_url = \"smtps://s.example:465\"\nmail_from = \"a@x\"\nmail_to = \"b@x\"\n"), "",
       {"wrong type for key \"notify.mail_to\""}},
      {"mail server of another scheme", std::string("[notify]\nsmtp_url = \"https://s.example\"\n"), "",
       {"key \"notify.smtp_url\": expected an address such as"}},
      {"mail server without recipients", std::string("[notify]\nsmtp_url = \"smtp://s.example:587\"\nmail_from = \"a@x\"\n"), "",
       {read_error, "smtp_url is set, so mail_from and mail_to must be set too"}},
      {"notify time-out of zero", std::string("[notify]\ntimeout_seconds = 0\n"), "",
       {"invalid value for key \"notify.timeout_seconds\""}},
      {"channel of an unknown kind", std::string("[[notify.channels]]\nkind = \"webhook\"\nurl = \"https://h.example/\"\n"
                                                 "[[notify.channels]]\nkind = \"slack\"\n"), "",
       {read_error, "invalid value for key \"notify.channels[1].kind\": expected one of webhook", "got \"slack\""}},
      {"channel without its key", std::string("[[notify.channels]]\nkind = \"telegram\"\nbot_token = \"123:abc\"\n"), "",
       {"invalid value for key \"notify.channels[0].chat_id\": a telegram channel needs chat_id"}},
      {"channel over http to another host", std::string("[[notify.channels]]\nkind = \"bark\"\nurl = \"http://bark.example/key\"\n"), "",
       {"invalid value for key \"notify.channels[0].url\": an http address is allowed only for this machine"}},
      {"channel api base over http", std::string("[[notify.channels]]\nkind = \"serverchan\"\nsendkey = \"SCT1\"\napi_base = \"http://sc.example\"\n"), "",
       {"invalid value for key \"notify.channels[0].api_base\""}},
      {"mail channel without a sender", std::string("[[notify.channels]]\nkind = \"mail\"\nsmtp_url = \"smtps://s.example:465\"\nmail_to = [\"a@x\"]\n"), "",
       {"a mail channel needs mail_from"}},
      {"notify_on of another value", std::string("[notify]\nnotify_on = \"never\"\n"), "",
       {"invalid value for key \"notify.notify_on\": expected \"always\" or \"problems\", got \"never\""}},
      {"duplicate names in the overlay", std::string("[[account_configs]]\nname = \"甲\"\n"),
       "[[account_configs]]\nname = \"乙\"\n[[account_configs]]\nname = \"乙\"\n",
       {"第2个账号的名称 乙 与第1个账号的名称重复，请调整为不同的名字\n" + bad_config}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config() = Config();
    // Files of the case before are removed first, since a case may leave either file out;
    // fs::remove() just returns false for a file that isn't there.
    fs::remove("config.toml");
    fs::remove("config.toml.local");
    if (c.main) write("config.toml", *c.main);
    if (!c.overlay.empty()) write("config.toml.local", c.overlay);
    clear_messages();
    // Whichever stage refuses the file, be it reading, parsing, value checks or name checks, the
    // same status comes back, so the message is what tells them apart.
    EXPECT_EQ(load(), -1);
    const std::string logged = messages();
    for (const std::string& text : c.expected) EXPECT_NE(logged.find(text), std::string::npos) << logged;
  }
  // No device-id file was written for the unusable names.
  EXPECT_FALSE(fs::exists(".cached/.sDeviceID.../x.txt"));
  EXPECT_FALSE(fs::exists("x.txt"));
}

// A uin or skey that would add a header or a cookie to every request is refused at load, with
// the read-error message naming the key; in the overlay it is dropped with the rest of the file.
TEST_F(ConfigTest, CredentialsThatWouldInjectHeadersOrCookiesAreRefused) {
  const std::string read_error = "读取config.toml文件出错，是否直接在压缩包中打开了或者toml语法有问题？\n具体出错为：";
  const std::string skey_key = "invalid value for key \"account_configs[0].account_info.skey\"";
  const std::string uin_key = "invalid value for key \"account_configs[0].account_info.uin\"";
  struct Case {
    const char* value_line;
    std::vector<std::string> expected;
  };
  // Byte positions count from 0 within the value: "@RnV7ajx65" and "o123456789" have ten bytes, so
  // what follows them is at byte 10, and in "@中文skey" the first byte of 中, 0xE4, is at byte 1. The
  // TOML escapes \r and \n become real control characters before the check.
  const std::vector<Case> cases = {
      {"skey = \"@RnV7ajx65\\r\\nX-KXINJ: 2\"", {read_error, skey_key, "a carriage return (\\r) at byte 10"}},
      {"skey = \"@RnV7ajx65\\nX-KXINJ: 2\"", {skey_key, "a line feed (\\n) at byte 10"}},
      {"uin = \"o123456789\\r\\nX-KXINJ: 2\"", {uin_key, "a carriage return (\\r) at byte 10"}},
      {"uin = \"o123456789; admin=1\"", {uin_key, "a semicolon (;) at byte 10"}},
      {"skey = \"@中文skey\"", {skey_key, "a non-ASCII byte (0xE4) at byte 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_line);
    config() = Config();
    write("config.toml", std::string("[[account_configs]]\nname = \"甲\"\n[account_configs.account_info]\n") +
                             c.value_line + "\n");
    fs::remove("config.toml.local");
    clear_messages();
    EXPECT_EQ(load(), -1);
    const std::string logged = messages();
    for (const std::string& text : c.expected) EXPECT_NE(logged.find(text), std::string::npos) << logged;
    // The message shows the value's line break escaped: no forged line follows it.
    EXPECT_EQ(logged.find("\nX-KXINJ"), std::string::npos) << logged;
  }

  // Printable values are taken as they are; an overlay with a bad one changes nothing.
  config() = Config();
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n[account_configs.account_info]\n"
                       "uin = \"o0123456789\"\nskey = \"@RnV7ajx65\"\n");
  // The overlay would replace the account sequence with 乙. Refusing its skey must keep that from
  // happening, so one account with the main file's skey remains.
  write("config.toml.local", "[[account_configs]]\nname = \"乙\"\n[account_configs.account_info]\n"
                             "skey = \"@x\\r\\nX-KXINJ: 2\"\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  ASSERT_EQ(config().account_configs.size(), 1u);
  EXPECT_EQ(config().account_configs[0].account_info.skey, "@RnV7ajx65");
}

// Here https passes for a named host, and http for this machine: loopback addresses, localhost in
// any case and a name under .localhost. The address is stored as written, without lowering its
// case, and an empty one is accepted as switched off.
TEST_F(ConfigTest, NotifyAddressesThatAreAccepted) {
  const char* webhooks[] = {"", "https://example.com/hook?key=abc", "HTTPS://Example.com",
                            "http://127.0.0.1:8080/x", "http://[::1]:9/x", "http://localhost/x",
                            "http://LocalHost:1", "http://notify.pages.localhost:4443/hook"};
  for (const char* url : webhooks) {
    SCOPED_TRACE(url);
    config() = Config();
    write("config.toml", fmt::format("[notify]\nwebhook_url = \"{}\"\n", url));
    ASSERT_EQ(load(), std::nullopt) << messages();
    EXPECT_EQ(config().notify.webhook_url, url);
    EXPECT_EQ(config().notify.webhook_enabled(), *url != '\0');
  }
  config() = Config();
  write("config.toml",
        "[notify]\nsmtp_url = \"smtp://mail.example:587\"\nsmtp_user = \"u\"\nsmtp_password = \"pw-secret-1\"\n"
        "mail_from = \"a@example\"\nmail_to = [\"b@example\", \"c@example\"]\ntimeout_seconds = 2.5\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  const NotifyConfig& notify = config().notify;
  EXPECT_TRUE(notify.mail_enabled());
  EXPECT_FALSE(notify.webhook_enabled());
  EXPECT_EQ(notify.mail_to, (std::vector<std::string>{"b@example", "c@example"}));
  EXPECT_EQ(notify.timeout_seconds, 2.5);
  // The text form that log lines show keeps the password out.
  EXPECT_EQ(config().to_string().find("pw-secret-1"), std::string::npos);
  // Without the section nothing is sent.
  config() = Config();
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_FALSE(config().notify.webhook_enabled());
  EXPECT_FALSE(config().notify.mail_enabled());
  EXPECT_EQ(config().notify.timeout_seconds, 10);
}

// Three loads build on each other without a reset: a good main file, an overlay that breaks the
// notify settings, and one that repairs them. A bad [notify] in the overlay doesn't end the run as
// it does in config.toml; problem() keeps the text that names the key, and is empty while there is
// nothing to object to.
TEST_F(ConfigTest, NotifyChannelsFollowTheOlderKeysAndAFailedOverlayStopsAllSending) {
  config() = Config();
  write("config.toml",
        "[notify]\nwebhook_url = \"https://old.example/hook\"\nnotify_on = \"problems\"\n"
        "[[notify.channels]]\nkind = \"dingtalk\"\nurl = \"https://ding.example/robot/send?access_token=tk-ding-1\"\n"
        "secret = \"SECding-secret-1\"\n"
        "[[notify.channels]]\nkind = \"telegram\"\nname = \"我的电报\"\nbot_token = \"123:tg-token-1\"\nchat_id = \"42\"\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  // all_channels() puts the older webhook_url in front as a channel of its own, so the two tables
  // of the file give three entries.
  const std::vector<NotifyChannelConfig> channels = config().notify.all_channels();
  ASSERT_EQ(channels.size(), 3u);
  // A label is the channel's name if it has one; otherwise its kind, with its position among the
  // [[notify.channels]] tables counted from 1. The webhook_url channel isn't in that list and
  // shows the bare kind.
  EXPECT_EQ(channels[0].label(), "webhook");
  EXPECT_EQ(channels[1].label(), "dingtalk（第1个）");
  EXPECT_EQ(channels[2].label(), "我的电报");
  EXPECT_EQ(config().notify.notify_on, "problems");
  EXPECT_EQ(config().notify.problem(), "");
  const std::string text = config().to_string();
  // Addresses are kept out as well as tokens, since an address can carry one, as the access_token
  // in the dingtalk address does.
  for (const char* secret : {"tk-ding-1", "SECding-secret-1", "tg-token-1", "old.example"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }

  // The overlay's [notify] fails: the run goes on, but nothing may be sent.
  write("config.toml.local", "[[notify.channels]]\nkind = \"gotify\"\nurl = \"https://g.example\"\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_NE(config().notify.problem().find("notify.channels[0].token"), std::string::npos)
      << config().notify.problem();
  // A later good update clears it.
  write("config.toml.local", "[notify]\ntimeout_seconds = 3\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(config().notify.problem(), "");
}

// Values that no user can mean are refused at load with the key named; the bounds themselves are
// taken. Each text is one [common] or account table over an otherwise empty file.
TEST_F(ConfigTest, ValueBoundsAndIdsAreCheckedAtLoad) {
  // The prefixes below end in an open table, so a case adds just the lines under test, and the
  // expected key path starts at account_configs[0].
  const std::string account = "[[account_configs]]\nname = \"甲\"\n";
  const std::string exchange = account + "[[account_configs.exchange_items]]\n";
  const std::string operation = account + "[[account_configs.xinyue_operations]]\n";
  const std::string helper = account + "[account_configs.dnf_helper_info]\n";
  struct Case {
    std::string toml;
    // What must follow "invalid value for " in the message. Some cases end after the key because a
    // neighbouring case already checks the wording of the bound.
    std::string refusal;  // "" when the text is taken
  };
  const std::string seconds = "expected a number of seconds from 0 and at most 3600";
  const std::string retries = "expected a whole number from 1 to 10";
  const std::string counts = "expected a whole number from 1 to 100";
  // Bounds are tried from both sides: 10 attempts pass and 11 fail, 3600 seconds pass and 3600.5
  // fail, a count of 100 passes and 0 fails. 9223372036854775807 is the largest signed 64-bit
  // integer; it must be refused by range and shown unchanged. An empty package_id means none, but
  // an empty iGoodsId or iFlowId is refused. In the QQ list "element 2" counts from 1, unlike the
  // indexes in key paths.
  const Case cases[] = {
      // Attempts of a request and of a login.
      {"[common.retry]\nmax_retry_count = 1\n", ""},
      {"[common.retry]\nmax_retry_count = 10\n", ""},
      {"[common.retry]\nmax_retry_count = 0\n", "key \"common.retry.max_retry_count\": " + retries + ", got 0"},
      {"[common.retry]\nmax_retry_count = -2\n", "key \"common.retry.max_retry_count\": " + retries + ", got -2"},
      {"[common.retry]\nmax_retry_count = 11\n", "key \"common.retry.max_retry_count\": " + retries + ", got 11"},
      {"[common.login]\nmax_retry_count = 0\n", "key \"common.login.max_retry_count\": " + retries + ", got 0"},
      {"[common.login]\nmax_retry_count = 10\n", ""},
      // Pauses: finite, 0 to an hour.
      {"[common.xinyue]\n_sailiyam_wait_time = 0\n", ""},
      {"[common.xinyue]\n_sailiyam_wait_time = 3600\n", ""},
      {"[common.xinyue]\n_sailiyam_wait_time = 86401\n",
       "key \"common.xinyue._sailiyam_wait_time\": " + seconds + ", got 86401"},
      {"[common.xinyue]\n_sailiyam_wait_time = inf\n", "key \"common.xinyue._sailiyam_wait_time\": " + seconds + ", got inf"},
      {"[common.xinyue]\n_sailiyam_wait_time = 1e308\n", "key \"common.xinyue._sailiyam_wait_time\""},
      {"[common.xinyue]\n_sailiyam_wait_time = -0.5\n", "key \"common.xinyue._sailiyam_wait_time\""},
      {"[common.retry]\nrequest_wait_time = 3600.5\n", "key \"common.retry.request_wait_time\": " + seconds},
      {"[common.login]\nretry_wait_time = nan\n", "key \"common.login.retry_wait_time\": " + seconds + ", got nan"},
      // Daily counts of exchanges and club operations.
      {exchange + "count = 1\n", ""},
      {exchange + "count = 100\n", ""},
      {exchange + "count = 0\n", "key \"account_configs[0].exchange_items[0].count\": " + counts + ", got 0"},
      {exchange + "count = 86401\n", "key \"account_configs[0].exchange_items[0].count\": " + counts + ", got 86401"},
      {operation + "count = 9223372036854775807\n",
       "key \"account_configs[0].xinyue_operations[0].count\": " + counts + ", got 9223372036854775807"},
      {operation + "count = -1\n", "key \"account_configs[0].xinyue_operations[0].count\""},
      // Ids that go into request bodies as they stand.
      {exchange + "iGoodsId = \"0753\"\n", ""},
      {exchange + "iGoodsId = \"753&KXINJ=1\"\n",
       "key \"account_configs[0].exchange_items[0].iGoodsId\": expected an id of digits only, got \"753&KXINJ=1\""},
      {exchange + "iGoodsId = \"\"\n", "key \"account_configs[0].exchange_items[0].iGoodsId\""},
      {operation + "iFlowId = \"512411\"\npackage_id = \"\"\n", ""},
      {operation + "package_id = \"702218\"\n", ""},
      {operation + "iFlowId = \"512411&KXINJ=1\"\n", "key \"account_configs[0].xinyue_operations[0].iFlowId\""},
      {operation + "iFlowId = \"\"\n", "key \"account_configs[0].xinyue_operations[0].iFlowId\""},
      {operation + "package_id = \"&KXINJ=1\"\n",
       "key \"account_configs[0].xinyue_operations[0].package_id\": expected an id of digits only (or \"\" for none), "
       "got \"&KXINJ=1\""},
      {operation + "package_id = \" 702218\"\n", "key \"account_configs[0].xinyue_operations[0].package_id\""},
      {helper + "userId = \"504051073\"\ntoken = \"EVS1Pe7bC\"\n", ""},
      {helper + "token = \"abc&KXINJ=1\"\n",
       "key \"account_configs[0].dnf_helper_info.token\": expected letters and digits only"},
      {helper + "token = \"abc def\"\n", "key \"account_configs[0].dnf_helper_info.token\""},
      {helper + "userId = \"50&KXINJ=1\"\n", "key \"account_configs[0].dnf_helper_info.userId\""},
      {"[common]\nsailiyam_visit_target_qqs = [\"123456789\", \"00123\"]\n", ""},
      {"[common]\nsailiyam_visit_target_qqs = [\"123456789\", \"1&KXINJ=1\"]\n",
       "key \"common.sailiyam_visit_target_qqs\": expected QQ numbers (digits only), got \"1&KXINJ=1\" as element 2"},
      {"[common]\nsailiyam_visit_target_qqs = [\"\"]\n", "key \"common.sailiyam_visit_target_qqs\""},
      // The three login modes, exactly as written.
      {account + "login_mode = \"qr_login\"\n", ""},
      {account + "login_mode = \"auto_login\"\n", ""},
      {account + "login_mode = \"qr\"\n",
       "key \"account_configs[0].login_mode\": expected one of \"by_hand\" (手动更新skey), \"qr_login\" (扫码登录), "
       "\"auto_login\" (自动登录), got \"qr\""},
      {account + "login_mode = \"By_Hand\"\n", "key \"account_configs[0].login_mode\""},
      // A fixed team's id names its id file.
      {"[[common.fixed_teams]]\nid = \"队伍A\"\n", ""},
      {"[[common.fixed_teams]]\nid = \"\"\n", "key \"common.fixed_teams[0].id\": expected a non-empty id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    config() = Config();
    write("config.toml", c.toml);
    clear_messages();
    const std::optional<int> status = load();
    const std::string logged = messages();
    if (c.refusal.empty()) {
      EXPECT_EQ(status, std::nullopt) << logged;
      continue;
    }
    EXPECT_EQ(status, -1);
    EXPECT_NE(logged.find("读取config.toml文件出错"), std::string::npos) << logged;
    EXPECT_NE(logged.find("invalid value for " + c.refusal), std::string::npos) << logged;
  }
  // The refused token is a credential: the message never shows it.
  config() = Config();
  write("config.toml", helper + "token = \"s3cr3t&x=1\"\n");
  clear_messages();
  EXPECT_EQ(load(), -1);
  EXPECT_EQ(messages().find("s3cr3t"), std::string::npos) << messages();
}

// A file that loading needs besides config.toml is named in the message when it can't be used,
// and config.toml isn't blamed for its syntax.
TEST_F(ConfigTest, FailuresOfOtherFilesNameThatFile) {
  const std::string head = "加载config.toml时出错：无法使用文件 ";
  // Messages name every file by its full path.
  const auto full = [](const char* name) { return (fs::current_path() / name).string(); };
  // Written once for all cases: it is valid, so a refusal must come from the file that the case
  // disturbs.
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"missing public key", [] { fs::remove("public_key.der"); },
       {head + full("public_key.der") + "\n", "public_key.der"}},
      {"deployment without the signing key",
       [] {
         // This file stays in place for the next case, which removes it before loading the
         // deployment from the same path.
         write("deployment.toml", "feedback_group = \"1\"\n");
         // Clears the key that SetUp loaded, so it can't come from the shipped deployment.
         deployment() = DeploymentConfig();
         load_deployment("deployment.toml");
       },
       {head + full("deployment.toml") + "\n", full("deployment.toml") + " 中没有设置 djc_aes_key"}},
      {"missing deployment file",
       [] {
         fs::remove("deployment.toml");
         deployment() = DeploymentConfig();
         load_deployment("deployment.toml");
       },
       {head + full("deployment.toml") + "\n", full("deployment.toml") + " 不存在"}},
      // A folder where the device-id file goes can't be replaced by the new id.
      {"device-id file that can't be written",
       [] { fs::create_directories(".cached/.sDeviceID.甲.txt/inside"); },
       {head + full(".cached/.sDeviceID.甲.txt") + "\n", "cannot write " + full(".cached/.sDeviceID.甲.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config() = Config();
    // Runs before the log is cleared, so messages that load_deployment() itself may give don't
    // count; the failure has to come from load_config().
    c.arrange();
    clear_messages();
    EXPECT_EQ(load(), -1);
    const std::string logged = messages();
    for (const std::string& text : c.expected) EXPECT_NE(logged.find(text), std::string::npos) << logged;
    EXPECT_EQ(logged.find("toml语法有问题"), std::string::npos) << logged;
    // Put back what the case broke.
    fs::copy_file(fs::path(KESTRIX_SOURCE_DIR) / "resources" / "public_key.der", "public_key.der",
                  fs::copy_options::overwrite_existing);
    load_deployment(std::string(KESTRIX_SOURCE_DIR) + "/resources/deployment.toml");
    // remove_all, since the last case made this path a folder with content, which fs::remove()
    // would refuse to delete.
    fs::remove_all(".cached/.sDeviceID.甲.txt");
  }
}

// The counterpart of the refused case where the mark stands before '#': in front of other text the
// three bytes are skipped and the table header is read as usual.
TEST_F(ConfigTest, ByteOrderMarkBeforeOtherTextIsDropped) {
  write("config.toml", "\xEF\xBB\xBF[[account_configs]]\nname = \"甲\"\n");
  EXPECT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(names(), std::vector<std::string>{"甲"});
}

// The loader takes an id from the file when the whole content is a UUID's text; otherwise it makes
// a new one and writes it over the file. Length alone isn't enough, as the cases of 36 characters
// show, and a trailing line break also disqualifies the content.
TEST_F(ConfigTest, DeviceIdFile) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool kept;
  };
  // The id goes into a request header: only a UUID's text is taken.
  const Case cases[] = {
      {"a UUID is kept", "0f1e2d3c-4b5a-11eb-8a9b-0123456789ab", true},
      {"in capitals too", "0F1E2D3C-4B5A-11EB-8A9B-0123456789AB", true},
      {"36 characters that are no UUID", "0123456789abcdef0123456789abcdef-xyz", false},
      {"36 characters, one of two bytes", "0123456789abcdef0123456789abcdef-xyé", false},
      {"a header smuggled in", std::string("ab\r\nX-Injected: yes-0123456789abcdef"), false},
      {"36 NUL bytes", std::string(36, '\0'), false},
      {"hyphens out of place", "0f1e2d3c4-b5a-11eb-8a9b-0123456789ab", false},
      {"a trailing line break", "0f1e2d3c-4b5a-11eb-8a9b-0123456789ab\n", false},
      {"too short", "abc", false},
      {"missing", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each load leaves a valid id in this file, so it has to go, or the "missing" case would find
    // and keep the id of the case before.
    fs::remove(".cached/.sDeviceID.甲.txt");
    if (c.content) write(".cached/.sDeviceID.甲.txt", *c.content);
    write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
    ASSERT_EQ(load(), std::nullopt) << messages();
    const std::string id = config().account_configs.at(0).sDeviceID;
    if (c.kept) {
      EXPECT_EQ(id, *c.content);
    } else {
      EXPECT_TRUE(std::regex_match(id, kUuidV1)) << id;
    }
    EXPECT_EQ(read(".cached/.sDeviceID.甲.txt"), id);
    if (!c.kept) {
      // A file that the loader writes is readable and writable for its owner alone. Kept files are
      // left out because the test made them with its default permissions.
      EXPECT_EQ(fs::status(".cached/.sDeviceID.甲.txt").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
  }
}

// Device names are refused in any case and judged by the part before the first dot: "aux.txt" and
// "NUL.tar.gz" fail while "my.con" passes. Names that merely begin like one pass too, such as
// "CONSOLE", and so do numbers outside 1 to 9, as in "COM10" and "LPT0". "." and ".." fail, but a
// leading dot as in ".hidden" is accepted.
TEST(AccountNames, PortableFileNamesOnly) {
  for (const char* name : {"账号一", "a b", "CONSOLE", "COM10", "LPT0", "nul甲", "my.con", "COM", ".hidden"}) {
    EXPECT_TRUE(is_plain_file_name(name)) << name;
  }
  for (const char* name : {"a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a/b", "a\\b", ".", "..", "CON",
                           "con", "Prn", "aux.txt", "NUL.tar.gz", "com1", "COM9.log", "lpt5", "LPT9"}) {
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  }
}

// The id file is named after the account, so the name is what ties an account to its id. A second
// load reads the same id back, a new name starts with a new id, and the old file stays where it is
// with its content unchanged.
TEST_F(ConfigTest, DeviceIdIsStableUntilTheAccountIsRenamed) {
  write("config.toml", "[[account_configs]]\nname = \"甲\"\n");
  ASSERT_EQ(load(), std::nullopt);
  const std::string first = config().account_configs[0].sDeviceID;
  ASSERT_EQ(load(), std::nullopt);
  EXPECT_EQ(config().account_configs[0].sDeviceID, first);

  write("config.toml", "[[account_configs]]\nname = \"乙\"\n");
  ASSERT_EQ(load(), std::nullopt);
  EXPECT_NE(config().account_configs[0].sDeviceID, first);
  EXPECT_EQ(read(".cached/.sDeviceID.甲.txt"), first);
}

TEST_F(ConfigTest, RepeatedLoadsMergeCommonAndRebuildAccounts) {
  // Each exchange item sets one of its keys, so the checks below show the other key filled from
  // the defaults: count 2 for the first and iGoodsId 753 for the second.
  write("config.toml", R"(
[common]
http_timeout = 20
[[common.fixed_teams]]
id = "t1"
[[account_configs]]
name = "甲"
[[account_configs.exchange_items]]
iGoodsId = "1"
[[account_configs.exchange_items]]
count = 5
)");
  ASSERT_EQ(load(), std::nullopt) << messages();
  // Valid until the next load, which builds the accounts anew; after it the test asks config()
  // again instead of using this reference.
  const AccountConfig& account = config().account_configs.at(0);
  ASSERT_EQ(account.exchange_items.size(), 2u);
  EXPECT_EQ(account.exchange_items[0].iGoodsId, "1");
  EXPECT_EQ(account.exchange_items[0].count, 2);
  EXPECT_EQ(account.exchange_items[1].iGoodsId, "753");
  EXPECT_EQ(account.exchange_items[1].count, 5);
  ASSERT_EQ(config().common.fixed_teams.size(), 1u);
  EXPECT_EQ(config().common.fixed_teams[0].members.size(), 3u);

  // A common key that disappears keeps its earlier value; the account starts from defaults again.
  write("config.toml", "[common]\nlog_level = \"warning\"\n[[account_configs]]\nname = \"甲\"\n");
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(config().common.http_timeout, 20.0);
  EXPECT_EQ(config().common.fixed_teams.size(), 1u);
  EXPECT_TRUE(config().account_configs.at(0).exchange_items.empty());
}

// Keys of a TOML table that the record (given by its text form) doesn't have, at every level.
void collect_unknown_keys(const toml::table& table, const nlohmann::json& known, const std::string& path,
                          std::vector<std::string>& unknown) {
  // Walks the table and the JSON side by side. An unknown key is added with its full path, such as
  // account_configs[0].name, and isn't entered further; a known table, or a table inside an array,
  // is compared with the JSON value at the same place. Other values end the walk, since their key
  // has already been found.
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    if (!known.is_object() || !known.contains(name)) {
      unknown.push_back(path + name);
    } else if (const toml::table* nested = node.as_table()) {
      collect_unknown_keys(*nested, known[name], path + name + ".", unknown);
    } else if (const toml::array* array = node.as_array()) {
      for (std::size_t i = 0; i < array->size(); ++i) {
        if (const toml::table* element = (*array)[i].as_table()) {
          // Takes element i of the record for element i of the file, so the record must be the one
          // loaded from this file: indexing a const JSON array past its end is not allowed.
          collect_unknown_keys(*element, known[name][i], path + name + "[" + std::to_string(i) + "].", unknown);
        }
      }
    }
  }
}

// Keeps the example and the code in step from both sides: keys in the example must exist in the
// record, and the values compared here must equal the built-in defaults, so changing a default or
// renaming a key means changing the example too.
TEST_F(ConfigTest, ShippedExampleLoadsWithDefaultsAndOnlyKnownKeys) {
  const std::string example = std::string(KESTRIX_SOURCE_DIR) + "/resources/config.toml.example";
  fs::copy_file(example, "config.toml");
  ASSERT_EQ(load(), std::nullopt) << messages();
  EXPECT_EQ(messages(), "");

  std::vector<std::string> unknown;
  collect_unknown_keys(parse_toml(read("config.toml"), "config.toml"),
                       nlohmann::json::parse(config().to_string()), "", unknown);
  EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);

  // The common table and the first account show the built-in defaults.
  CommonConfig common;
  // The example shows one fixed team with default values, so the record it is compared with gets
  // one too.
  common.fixed_teams.resize(1);
  EXPECT_EQ(config().common.to_string(), common.to_string());
  ASSERT_EQ(names(), (std::vector<std::string>{"默认账号", "小号"}));
  const AccountConfig& first = config().account_configs[0];
  const AccountConfig defaults;
  EXPECT_TRUE(first.is_enabled());
  EXPECT_EQ(first.login_mode, defaults.login_mode);
  EXPECT_EQ(first.cannot_band_dnf, defaults.cannot_band_dnf);
  EXPECT_EQ(first.function_switches.to_string(), defaults.function_switches.to_string());
  // Compared field by field rather than as text, because the text form masks credentials and would
  // hide a difference in them.
  EXPECT_EQ(first.account_info.uin, defaults.account_info.uin);
  EXPECT_EQ(first.account_info.skey, defaults.account_info.skey);
  EXPECT_EQ(first.account_info.account, defaults.account_info.account);
  EXPECT_EQ(first.account_info.password, defaults.account_info.password);
  EXPECT_EQ(first.mobile_game_role_info.to_string(), defaults.mobile_game_role_info.to_string());
  EXPECT_EQ(first.dnf_helper_info.to_string(), defaults.dnf_helper_info.to_string());
  ASSERT_EQ(first.xinyue_operations.size(), 1u);
  EXPECT_EQ(first.xinyue_operations[0].to_string(), XinYueOperationConfig().to_string());
  EXPECT_FALSE(config().account_configs[1].mobile_game_role_info.enabled());

  // The exchange spends beans on every run: the example leaves it off, and its commented-out
  // item, once turned on, shows the defaults.
  EXPECT_TRUE(first.exchange_items.empty());
  std::string text = read("config.toml");
  const std::size_t item = text.find("#[[account_configs.exchange_items]]");
  ASSERT_NE(item, std::string::npos);
  // Uncomments the table header and the three lines after it by deleting the '#' at each line
  // start. The next line is searched from the current position in the shortened text, and the
  // check for '#' stops the test if the example has fewer commented lines there.
  for (std::size_t line = item, n = 0; n < 4; line = text.find('\n', line) + 1, ++n) {
    ASSERT_EQ(text[line], '#') << text.substr(line, 40);
    text.erase(line, 1);
  }
  write("config.toml", text);
  ASSERT_EQ(load(), std::nullopt) << messages();
  ASSERT_EQ(config().account_configs[0].exchange_items.size(), 1u);
  EXPECT_EQ(config().account_configs[0].exchange_items[0].to_string(), ExchangeItemConfig().to_string());
}

// Three kinds of game name: 任意手游 takes any bound game, 无 and "none" switch the feature off, and
// other text counts as the name of one game. The match is exact, so "None" is read as a game's
// name and stays enabled.
TEST(MobileGameRoleInfoConfigTest, GameNameSwitches) {
  struct Case {
    const char* game_name;
    bool enabled;
    bool any;
  };
  const Case cases[] = {
      {"任意手游", true, true}, {"无", false, false}, {"none", false, false},
      {"None", true, false},   {"王者荣耀", true, false},
  };
  for (const Case& c : cases) {
    MobileGameRoleInfoConfig info;
    info.game_name = c.game_name;
    EXPECT_EQ(info.enabled(), c.enabled) << c.game_name;
    EXPECT_EQ(info.use_any_binded_mobile_game(), c.any) << c.game_name;
  }
}

// A team is valid with exactly three members, each a non-empty run of ASCII digits. Two or four
// members fail, as do a letter, a leading space and full-width digits. A leading zero and a number
// of five digits pass.
TEST(FixedTeamConfigTest, Check) {
  struct Case {
    std::vector<std::string> members;
    bool ok;
  };
  const Case cases[] = {
      {{"123456", "0234567", "99999"}, true},
      {{"123456", "234567"}, false},
      {{"123456", "234567", "345678", "456789"}, false},
      {{"123456", "23456a", "345678"}, false},
      {{"123456", "", "345678"}, false},
      {{"123456", " 234567", "345678"}, false},
      {{"１２３", "234567", "345678"}, false},
  };
  for (const Case& c : cases) {
    FixedTeamConfig team;
    team.members = c.members;
    EXPECT_EQ(team.check(), c.ok) << ::testing::PrintToString(c.members);
  }
  EXPECT_FALSE(FixedTeamConfig().check());  // the placeholders are not QQ numbers
}

// Lookups are exact: "Info" and the short form "warn" aren't in the map, so a setting has to use
// the full lower-case name. count() is used for these because at() would throw.
TEST(LogLevelMapTest, NamesAreExactLowerCase) {
  EXPECT_EQ(log_level_map.at("debug"), log::Level::debug);
  EXPECT_EQ(log_level_map.at("warning"), log::Level::warning);
  EXPECT_EQ(log_level_map.at("critical"), log::Level::critical);
  EXPECT_EQ(log_level_map.count("Info"), 0u);
  EXPECT_EQ(log_level_map.count("warn"), 0u);
}

}  // namespace
}  // namespace kestrix
