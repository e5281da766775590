// Unattended runs, as a scheduler starts them: nothing waits for a key, the folder of the
// configuration can be given or found beside the program, and an account that needs a person is
// left out while every other account does its work.
#include <regex>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "harness.h"

namespace e2e {
namespace {

// Requests whose cookies carry the account's uin.
std::size_t requests_of(const Json& journal, const std::string& qq) {
  std::size_t n = 0;
  for (const Json& request : journal) {
    const Json& headers = request.at("headers");
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if ((it.key() == "Cookie" || it.key() == "cookie") && has(it.value().get<std::string>(), "o0" + qq)) ++n;
    }
  }
  return n;
}

// The newest log file of a working folder ("" when there is none).
std::string newest_log_of(const fs::path& dir) {
  fs::path newest;
  if (!fs::exists(dir / "logs")) return "";
  for (const auto& entry : fs::directory_iterator(dir / "logs")) {
    if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
  }
  return newest.empty() ? "" : read_file(newest);
}

class UnattendedE2E : public ::testing::Test {
 protected:
  TempDir dir;
};

// On a terminal the final pause waits for a key; with --unattended (or the configuration's
// `unattended = true`) the same run ends by itself.
TEST_F(UnattendedE2E, RunOnATerminalEndsWithoutAKeyOnlyWhenUnattended) {
  Sim sim(dir.path());
  {
    TerminalRun interactive(dir.path());
    ASSERT_TRUE(interactive.wait_for("请按任意键继续", 1, std::chrono::seconds(240))) << interactive.output();
    ASSERT_TRUE(interactive.wait_for_key_mode());
    interactive.type("x");
    EXPECT_EQ(interactive.finish(std::chrono::seconds(30)).exit_status, 0);
  }
  {
    TerminalRun by_option(dir.path(), {}, {"--unattended"});
    const RunResult result = by_option.finish(std::chrono::seconds(240));
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_TRUE(has(result.output, "全部账号操作已经成功完成")) << result.output;
  }
  std::string config = read_file(dir.path() / "config.toml");
  const std::size_t common = config.find("[common]\n");
  ASSERT_NE(common, std::string::npos);
  config.insert(common + 9, "unattended = true\n");
  write_file(dir.path() / "config.toml", config);
  {
    TerminalRun by_setting(dir.path());
    const RunResult result = by_setting.finish(std::chrono::seconds(240));
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_TRUE(has(result.output, "全部账号操作已经成功完成")) << result.output;
  }
}

// A scheduler starts the program in some other folder: --dir names the folder of the
// configuration and state, and nothing is created where the program was started.
TEST_F(UnattendedE2E, DirOptionRunsInTheGivenFolder) {
  Sim sim(dir.path());
  TempDir elsewhere;
  const RunResult result =
      run_program(KESTRIX_EXE, elsewhere.path(), std::chrono::seconds(240), {}, {"--unattended", "--dir", dir.path().string()});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(newest_log_of(dir.path()), "全部账号操作已经成功完成"));
  for (const char* made : {"logs", ".cached", ".db", ".first_run"}) {
    EXPECT_FALSE(fs::exists(elsewhere.path() / made)) << made;
    EXPECT_TRUE(fs::exists(dir.path() / made)) << made;
  }

  // A folder that isn't there is a usage problem that names it.
  const RunResult missing = run_program(KESTRIX_EXE, elsewhere.path(), std::chrono::seconds(30), {},
                                        {"--dir", (dir.path() / "没有这个目录").string()});
  EXPECT_EQ(missing.exit_status, 255);
  EXPECT_TRUE(has(missing.output, (dir.path() / "没有这个目录").string())) << missing.output;

  const RunResult twice = run_program(KESTRIX_EXE, elsewhere.path(), std::chrono::seconds(30), {},
                                      {"--dir", "a", "--dir", "b"});
  EXPECT_EQ(twice.exit_status, 255);
  EXPECT_TRUE(has(twice.output, "选项 --dir 重复出现")) << twice.output;
}

// Started from a folder without config.toml, the program uses its own folder when that one has
// the configuration, and says so.
TEST_F(UnattendedE2E, ProgramFolderIsUsedWhenTheCurrentOneHasNoConfiguration) {
  Sim sim(dir.path());
  fs::copy_file(KESTRIX_EXE, dir.path() / "kestrix");
  TempDir elsewhere;
  const RunResult result =
      run_program(dir.path() / "kestrix", elsewhere.path(), std::chrono::seconds(240), {}, {"--unattended"});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, fmt::format("当前目录中没有config.toml，将使用程序所在目录 {} 中的配置和本地数据",
                                             fs::canonical(dir.path()).string())))
      << result.output;
  EXPECT_TRUE(has(newest_log_of(dir.path()), "全部账号操作已经成功完成"));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "logs"));
}

// One account that needs a person no longer stops the others: the first account's by-hand skey
// has expired; unattended, it gets one line saying what to do, the second account does all its
// work, nothing is opened, and the status says that an account was left out.
TEST_F(UnattendedE2E, AccountThatNeedsAPersonIsSkippedAndTheOthersWork) {
  Sim sim(dir.path());
  sim.patch_account("100000001", {{"skey_valid", false}});
  sim.del("/__sim/journal");
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(240), {}, {"--unattended"});
  EXPECT_EQ(result.exit_status, 2) << result.output;
  EXPECT_TRUE(has(result.output, "账号(账号一)需要人工处理，本次运行中跳过该账号：skey已过期，手动模式的skey只能由人更新"))
      << result.output;
  EXPECT_TRUE(has(result.output, "本次运行中有1个账号因需要人工处理而被跳过")) << result.output;
  EXPECT_FALSE(has(result.output, "开始处理第1个账户(账号一)"));
  EXPECT_TRUE(has(result.output, "开始处理第2个账户(账号二)"));
  EXPECT_TRUE(has(result.output, "全部账号操作已经成功完成"));
  EXPECT_FALSE(has(result.output, "请按任意键继续"));
  EXPECT_TRUE(result.desktop_calls.empty()) << result.desktop_calls.front();
  EXPECT_TRUE(result.copied.empty());

  const Json journal = sim.journal();
  EXPECT_GT(requests_of(journal, "100000002"), 20u);
  // The first account sent nothing after its credential check.
  EXPECT_LT(requests_of(journal, "100000001"), 4u);

  // Without --unattended the same account still ends the whole run, as before.
  sim.del("/__sim/journal");
  const RunResult attended = run_kestrix(dir.path(), std::chrono::seconds(240));
  EXPECT_EQ(attended.exit_status, 255) << attended.output;
  EXPECT_FALSE(has(attended.output, "开始处理第2个账户(账号二)"));
}

// A QR login needs someone to scan: unattended, the account is left out at once, without a
// browser and without waiting out the login's time-outs.
TEST_F(UnattendedE2E, QrLoginAccountIsSkippedWithoutABrowser) {
  Sim sim(dir.path());
  sim.patch_account("100000001", {{"skey_valid", false}});
  std::string config = read_file(dir.path() / "config.toml");
  const std::size_t first = config.find("login_mode = \"by_hand\"");
  ASSERT_NE(first, std::string::npos);
  config.replace(first, std::string("login_mode = \"by_hand\"").size(), "login_mode = \"qr_login\"");
  write_file(dir.path() / "config.toml", config);

  const auto start = std::chrono::steady_clock::now();
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(240), {}, {"--unattended"});
  EXPECT_EQ(result.exit_status, 2) << result.output;
  EXPECT_TRUE(has(result.output, "账号(账号一)需要人工处理，本次运行中跳过该账号：登录已过期，扫码登录需要有人用手机QQ扫码"))
      << result.output;
  EXPECT_FALSE(has(result.log, "chromedriver"));
  EXPECT_TRUE(has(result.output, "开始处理第2个账户(账号二)"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(150));
}

// A DJC role that isn't bound: unattended, that account is left out after the binding check and
// the other goes on.
TEST_F(UnattendedE2E, UnboundRoleSkipsOnlyThatAccount) {
  Sim sim(dir.path());
  sim.patch_account("100000002", {{"djc", {{"roles", Json::array()}}}});
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(240), {}, {"--unattended"});
  EXPECT_EQ(result.exit_status, 2) << result.output;
  EXPECT_TRUE(has(result.output, "账号(账号二)需要人工处理，本次运行中跳过该账号：道聚城中未绑定dnf或任意手游的角色"))
      << result.output;
  EXPECT_TRUE(has(result.output, "开始处理第1个账户(账号一)"));
  EXPECT_FALSE(has(result.output, "开始处理第2个账户(账号二)"));
  EXPECT_FALSE(has(result.output, "无法等待绑定完成"));
}

// Colour codes reach a terminal only: not with NO_COLOR (whatever its value), not with TERM=dumb,
// not into a pipe. The log file keeps its layout.
TEST_F(UnattendedE2E, ColourCodesOnlyOnATerminalThatWantsThem) {
  copy_resources(dir.path());
  write_file(dir.path() / "config.toml", "[common\n");  // damaged: one error line, then the end
  const std::string error = "读取config.toml文件出错";
  const auto on_terminal = [&](const std::vector<std::string>& env) {
    TerminalRun run(dir.path(), env, {"--unattended"});
    return run.finish(std::chrono::seconds(60));
  };
  const RunResult coloured = on_terminal({"TERM=xterm"});
  EXPECT_EQ(coloured.exit_status, 255) << coloured.output;
  EXPECT_TRUE(has(coloured.output, error)) << coloured.output;
  EXPECT_TRUE(has(coloured.output, "\x1b[")) << coloured.output;
  for (const auto& env : std::vector<std::vector<std::string>>{
           {"TERM=xterm", "NO_COLOR="}, {"TERM=xterm", "NO_COLOR=1"}, {"TERM=dumb"}}) {
    const RunResult plain = on_terminal(env);
    EXPECT_TRUE(has(plain.output, error)) << env.back() << "\n" << plain.output;
    EXPECT_FALSE(has(plain.output, "\x1b[")) << env.back() << "\n" << plain.output;
  }
  const RunResult piped = run_kestrix(dir.path(), std::chrono::seconds(60), {"TERM=xterm"}, {"--unattended"});
  EXPECT_TRUE(has(piped.output, error)) << piped.output;
  EXPECT_FALSE(has(piped.output, "\x1b[")) << piped.output;
  EXPECT_TRUE(std::regex_search(piped.log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[kestrix\] \w+:\d+ ERROR: )")))
      << piped.log;
}

// Run from elsewhere, a missing file is named by its full path, so that the user of a scheduled
// run knows which folder was meant.
TEST_F(UnattendedE2E, MissingFileIsNamedByItsFullPath) {
  Sim sim(dir.path());
  fs::remove(dir.path() / "reference_data" / "djc_biz_list.json");
  TempDir elsewhere;
  const RunResult result = run_program(KESTRIX_EXE, elsewhere.path(), std::chrono::seconds(120), {},
                                       {"--unattended", "--dir", dir.path().string()});
  EXPECT_NE(result.exit_status, 0);
  const std::string full = (fs::canonical(dir.path()) / "reference_data" / "djc_biz_list.json").string();
  EXPECT_TRUE(has(result.output, "无法读取游戏列表文件 " + full)) << result.output;
}

}  // namespace
}  // namespace e2e
