// The diagnostic report and the command-line options, run through the real program in a working
// directory whose files are damaged or missing, with secrets in a log as users paste them.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

// The one report in `dir`, or "" when there is none.
std::string report_in(const fs::path& dir) {
  std::string text;
  // Directory order is unspecified and text keeps the last match, so the count is what shows that
  // the returned report is the only one.
  int reports = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("kestrix-diagnose-") && name.ends_with(".txt")) {
      ++reports;
      text = read_file(entry.path());
    }
  }
  EXPECT_LE(reports, 1);
  return text;
}

TEST(Diagnose, DamagedFilesAreDescribedAndSecretsOfTheLogMasked) {
  TempDir dir;
  const fs::path d = dir.path();
  // The configuration breaks after its password; the deployment has a value of the wrong type.
  write_file(d / "config.toml",
             "[[account_configs]]\nname = \"甲\"\n[account_configs.account_info]\n"
             "password = \"Pw-before-the-break-77\"\nskey = \"@CfgSkey0001\"\nthis is not toml\n");
  write_file(d / "deployment.toml", "djc_aes_key = \"aeskey0123456789\"\nca_file = 5\n");
  // The text is cut off after the colon and is 15 bytes long with its trailing space; the report's
  // "(15 字节)" below depends on that length.
  write_file(d / ".db/db.json", "{\"created_at\": ");
  write_file(d / ".cached/.saved_skey.甲.json", "not json at all");
  // Valid JSON this time, but the skey cannot be decrypted here and "x" is no time, which leads to
  // "本机无法解密" and "获取时间: 未知".
  write_file(d / ".cached/.saved_skey.乙.json",
             R"({"uin": "o0987654321", "skey": "kxgcm1:AAAAbrokenbrokenbroken", "obtained_at": "x"})");
  // Opening a FIFO for reading blocks until a writer appears, so a report that read every entry
  // without checking its type would hang here.
  ASSERT_EQ(::mkfifo((d / ".cached" / "a-fifo.json").c_str(), 0600), 0);
  // A log with the secrets as requests and replies carry them: named once, then standing alone.
  write_file(d / "logs/kestrix_MainProcess_2026_12_14_08_00_00.log", "an older run\n");
  // Newer than the other log both by the time in its name and by the order of writing. Its last
  // line repeats four values without their keys, so masking by key alone would miss them.
  write_file(d / "logs/kestrix_MainProcess_2026_12_15_08_00_00.log",
             "2026-12-15 08:00:01,000 [kestrix] send:10 DEBUG: Cookie: uin=o0123456789; "
             "skey=@LogSkey4242; p_skey=Pskey-Value_99\n"
             "2026-12-15 08:00:02,000 [kestrix] reply:11 DEBUG: ctx\t{\"ret\": 0, \"token\": "
             "\"tok-Abc-12345\", \"msg\": \"ok\"}\n"
             "2026-12-15 08:00:03,000 [kestrix] x:12 DEBUG: https://x.localhost/q?a=1&openid=OPENID77x&b=2\n"
             "2026-12-15 08:00:04,000 [kestrix] echo:13 INFO : @LogSkey4242 Pskey-Value_99 tok-Abc-12345 "
             "OPENID77x again: @LogSkey4242\n");

  const RunResult result = run_kestrix(d, std::chrono::seconds(60), {}, {"--diagnose"});
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // Exactly the two logs written above may remain; a log opened by this run would be a third.
  std::size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(d / "logs")) logs += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(logs, 2u) << "the report opens no log of its own";
  const std::string text = report_in(d);
  // An empty text would pass every check for an absent secret below, so the test stops here.
  ASSERT_FALSE(text.empty()) << result.output;

  for (const char* expected :
       {"===== 配置文件 config.toml =====", "无法解析：", "===== 配置文件 config.toml.local =====\n文件不存在",
        "加载失败：", ".db/db.json (15 字节)\n  不是有效的JSON", "格式有误（不是JSON对象）",
        "skey: 已加密，本机无法解密", "获取时间: 未知", ".cached/a-fifo.json (不是普通文件)",
        "最近一次运行的日志 logs/kestrix_MainProcess_2026_12_15_08_00_00.log", "echo:13 INFO : "}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(text.find("an older run"), std::string::npos) << "only the newest log";
  for (const char* secret : {"Pw-before-the-break-77", "@CfgSkey0001", "aeskey0123456789", "o0987654321",
                             "kxgcm1:AAAAbrokenbrokenbroken", "o0123456789", "@LogSkey4242",
                             "Pskey-Value_99", "tok-Abc-12345", "OPENID77x"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "in the clear: " << secret << "\n" << text;
  }
  // A masked value keeps its first two characters and its length: "@LogSkey4242" has 12 characters
  // and becomes "@L***(12)". Both occurrences get the same mask, so a reader can still match them.
  EXPECT_NE(text.find("@L***(12) Ps***(14) to***(13) OP***(9) again: @L***(12)"), std::string::npos) << text;
}

TEST(Diagnose, HelpAndUnknownOptions) {
  TempDir dir;
  const RunResult help = run_kestrix(dir.path(), std::chrono::seconds(30), {}, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.output.find("--diagnose"), std::string::npos) << help.output;
  EXPECT_FALSE(fs::exists(dir.path() / "logs")) << "no run, no log";

  // One letter short of "--diagnose": a prefix must be refused as unknown, not taken as an
  // abbreviation, and the last check confirms that no report was written.
  const RunResult unknown = run_kestrix(dir.path(), std::chrono::seconds(30), {}, {"--diagnos"});
  EXPECT_EQ(unknown.exit_status, 255);
  EXPECT_NE(unknown.output.find("无法识别的选项：--diagnos"), std::string::npos) << unknown.output;
  EXPECT_NE(unknown.output.find("--help"), std::string::npos);
  EXPECT_EQ(report_in(dir.path()), "");
}

}  // namespace
}  // namespace e2e
