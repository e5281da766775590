// The configuration's failure paths, run through the real program in a fresh working directory:
// the exact console messages and the exit statuses.
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

struct ConfigCase {
  const char* name;
  std::string config;            // content of config.toml; "<none>" for no file at all
  std::string overlay;           // content of config.toml.local ("" for none)
  int exit_status;
  std::vector<std::string> expected;  // texts the console output must hold
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigFailure : public ::testing::TestWithParam<ConfigCase> {};

// The prompt of the console pause.
const std::string kPausePrompt = "请按任意键继续. . .";

// The run's output ends with the prompt of the final pause and the line break after it.
void expect_ends_with_the_final_pause(const std::string& output) {
  EXPECT_TRUE(output.ends_with(kPausePrompt + "\n")) << output;
}

TEST_P(ConfigFailure, ShowsItsMessageAndExits) {
  const ConfigCase& c = GetParam();
  TempDir dir;
  copy_resources(dir.path());
  if (c.config != "<none>") write_file(dir.path() / "config.toml", c.config);
  if (!c.overlay.empty()) write_file(dir.path() / "config.toml.local", c.overlay);

  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));

  EXPECT_EQ(result.exit_status, c.exit_status) << result.output;
  for (const auto& text : c.expected) {
    EXPECT_NE(result.output.find(text), std::string::npos) << "missing: " << text << "\n"
                                                           << result.output;
  }
  // Every exit unwinds through the final pause, which does not block without a terminal: its
  // prompt is the last thing the run prints.
  expect_ends_with_the_final_pause(result.output);
}

// Without an enabled account the check before the binding loop pauses once, and the exit then
// passes the final pause: two prompts.
TEST(NoEnabledAccount, PausesTwiceAndExitsWithMinusOne) {
  TempDir dir;
  copy_resources(dir.path());
  write_file(dir.path() / "config.toml",
             "[[account_configs]]\nname = \"a\"\nenable = false\n[[account_configs]]\nname = \"b\"\n"
             "enable = false\n");

  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));

  EXPECT_EQ(result.exit_status, 255) << result.output;
  const std::size_t warning = result.output.find("未发现任何有效的账户配置，请检查配置文件");
  ASSERT_NE(warning, std::string::npos) << result.output;
  EXPECT_EQ(count_of(result.output.substr(warning), kPausePrompt), 2u) << result.output;
  EXPECT_EQ(count_of(result.output, kPausePrompt), 2u) << result.output;
  expect_ends_with_the_final_pause(result.output);
  EXPECT_EQ(result.output.find("启动时检查各账号是否在道聚城绑定"), std::string::npos) << result.output;
}

const std::string kReadErrorHint =
    "若未完整解压，请先解压。否则请根据上面的英文报错信息，自行百度学习toml的基本语法，然后处理对应行的语法错误（看不懂的话自行用百度翻译或有道翻译）";
const std::string kEncoding =
    "config.toml的编码格式有问题，应为utf-8，如果使用系统自带记事本的话，请下载vscode或notepad++等文本编辑器";
const std::string kBadConfig = "配置有误，请根据提示信息修改";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFailure,
    ::testing::Values(
        ConfigCase{"missing_file", "<none>", "", 255, {kReadError, "具体出错为：", kReadErrorHint}},
        ConfigCase{"toml_syntax_error",
                   "[[account_configs]]\nname = \"a\"\nenable = tru\n",
                   "",
                   255,
                   {kReadError, "具体出错为：", "line 3"}},
        ConfigCase{"capitalised_log_level",
                   "[common]\nlog_level = \"Info\"\n[[account_configs]]\nname = \"a\"\n",
                   "",
                   255,
                   {kReadError}},
        ConfigCase{"unknown_login_mode",
                   "[[account_configs]]\nname = \"a\"\n[[account_configs]]\nname = \"b\"\nlogin_mode = \"scan\"\n",
                   "",
                   255,
                   {kReadError, "account_configs[1].login_mode", "\"by_hand\"", "\"qr_login\"", "\"auto_login\"",
                    "got \"scan\""}},
        ConfigCase{"bom_before_comment", "\xEF\xBB\xBF# 注释\n[[account_configs]]\nname = \"a\"\n", "",
                   255, {kEncoding, "错误信息："}},
        ConfigCase{"invalid_utf8", "[[account_configs]]\nname = \"\xC3\x28\"\n", "", 255,
                   {kEncoding, "错误信息："}},
        ConfigCase{"empty_name", "[[account_configs]]\nname = \"\"\n", "", 255,
                   {"第1个账号未设置名称，请确保已填写对应账号配置的name", kBadConfig}},
        ConfigCase{"duplicate_default_names", "[[account_configs]]\n[[account_configs]]\n", "", 255,
                   {"第2个账号的名称 默认账号 与第1个账号的名称重复，请调整为不同的名字", kBadConfig}},
        ConfigCase{"name_with_path_separator", "[[account_configs]]\nname = \"../escape\"\n", "", 255,
                   {"第1个账号的名称 ../escape 不能用作文件名", kBadConfig}},
        ConfigCase{"fixed_team_id_with_separator",
                   "[common]\n[[common.fixed_teams]]\nid = \"a/b\"\n[[account_configs]]\nname = \"a\"\n",
                   "", 255, {"第1个固定队的id a/b 不能用作文件名", kBadConfig}},
        ConfigCase{"duplicate_names_in_overlay", "[[account_configs]]\nname = \"a\"\n",
                   "[[account_configs]]\nname = \"b\"\n[[account_configs]]\nname = \"b\"\n", 255,
                   {"第2个账号的名称 b 与第1个账号的名称重复，请调整为不同的名字", kBadConfig}},
        ConfigCase{"no_enabled_account", "[[account_configs]]\nname = \"a\"\nenable = false\n", "",
                   255, {"未发现任何有效的账户配置，请检查配置文件"}}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
