// `kestrix --check` and the warnings for keys that the program doesn't read, run through the real
// program in the stand-in's folder: a good folder is well and stays as it was, each damaged file
// is named by its full path, and no check sends a request.
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

const std::string kAllWell = "检查完成：一切正常，共3个账号（其中2个启用），运行时会读取的文件均可正常使用";
const std::string kProblems = "检查完成：发现问题，请根据上面的提示修改后再运行";

// Every file under `dir` with its content and modification time, but the stand-in's own output.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (name == ".sim-output.txt") continue;
    if (!entry.is_regular_file()) {
      files[name] = "<not a file>";
      continue;
    }
    files[name] = read_file(entry.path()) + "@" +
                  std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
  }
  return files;
}

// The line (1-based) on which `text` stands in `content`.
std::size_t line_of(const std::string& content, const std::string& text) {
  const std::size_t at = content.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return static_cast<std::size_t>(std::count(content.begin(), content.begin() + static_cast<long>(at), '\n')) + 1;
}

class CheckE2E : public ::testing::Test {
 protected:
  RunResult check() { return run_kestrix(dir.path(), std::chrono::seconds(60), {}, {"--check"}); }

  std::string config() { return read_file(dir.path() / "config.toml"); }

  TempDir dir;
};

// A fresh folder, and again after a real run has left its state (db.json, device ids, the fixed
// team's id file): the check finds everything well, sends nothing and leaves every file as it
// was; it creates none (no device id, no db.json, no log).
TEST_F(CheckE2E, GoodFolderIsWellAndStaysAsItWas) {
  Sim sim(dir.path());
  const auto fresh = snapshot(dir.path());
  const RunResult first = check();
  EXPECT_EQ(first.exit_status, 0) << first.output;
  EXPECT_TRUE(has(first.output, kAllWell)) << first.output;
  EXPECT_EQ(snapshot(dir.path()), fresh);

  ASSERT_EQ(run_kestrix(dir.path()).exit_status, 0);
  ASSERT_TRUE(fs::exists(dir.path() / ".db" / ".teamid.1.json"));
  sim.del("/__sim/journal");
  const auto before = snapshot(dir.path());

  const RunResult result = check();

  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_TRUE(has(result.output, kAllWell)) << result.output;
  EXPECT_TRUE(has(result.output, "开始检查目录 " + fs::canonical(dir.path()).string())) << result.output;
  EXPECT_FALSE(has(result.output, "WARNI")) << result.output;
  EXPECT_FALSE(has(result.output, "ERROR")) << result.output;
  EXPECT_EQ(sim.journal().size(), 0u) << sim.journal().dump(1);
  EXPECT_EQ(snapshot(dir.path()), before);

  // --help lists it; it goes with --dir but not with --diagnose.
  const RunResult help = run_kestrix(dir.path(), std::chrono::seconds(30), {}, {"--help"});
  EXPECT_TRUE(has(help.output, "--check")) << help.output;
  TempDir elsewhere;
  const RunResult by_dir =
      run_program(KESTRIX_EXE, elsewhere.path(), std::chrono::seconds(60), {}, {"--check", "--dir", dir.path().string()});
  EXPECT_EQ(by_dir.exit_status, 0) << by_dir.output;
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  const RunResult both = run_kestrix(dir.path(), std::chrono::seconds(30), {}, {"--check", "--diagnose"});
  EXPECT_EQ(both.exit_status, 255);
  EXPECT_TRUE(has(both.output, "--check 不能与 --diagnose 一起使用")) << both.output;
}

struct BadFolder {
  const char* name;
  std::string file;  // relative to the folder
  std::string content;
  std::vector<std::string> expected;  // besides the file's full path and the closing line
};

void PrintTo(const BadFolder& c, std::ostream* os) { *os << c.name; }

class CheckBadFolder : public ::testing::TestWithParam<BadFolder> {};

// Each damaged file gets its full path and what is wrong, the check ends with 255, nothing is
// sent and the damaged file is left as it is.
TEST_P(CheckBadFolder, NamesTheFileAndExitsWith255) {
  const BadFolder& c = GetParam();
  TempDir dir;
  Sim sim(dir.path());
  std::string config = read_file(dir.path() / "config.toml");
  // The skey cache is read for accounts that keep one: the first account logs in by QR code.
  config.replace(config.find("login_mode = \"by_hand\""), 22, "login_mode = \"qr_login\"");
  if (c.file == "config.toml") config += c.content;
  write_file(dir.path() / "config.toml", config);
  if (c.file != "config.toml") write_file(dir.path() / c.file, c.content);
  const std::string damaged = read_file(dir.path() / c.file);

  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60), {}, {"--check"});

  EXPECT_EQ(result.exit_status, 255) << result.output;
  EXPECT_TRUE(has(result.output, (fs::canonical(dir.path()) / c.file).string())) << result.output;
  for (const std::string& text : c.expected) EXPECT_TRUE(has(result.output, text)) << text << "\n" << result.output;
  EXPECT_TRUE(has(result.output, kProblems)) << result.output;
  EXPECT_FALSE(has(result.output, kAllWell));
  EXPECT_EQ(sim.journal().size(), 0u) << sim.journal().dump(1);
  EXPECT_EQ(read_file(dir.path() / c.file), damaged);
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckBadFolder,
    ::testing::Values(
        BadFolder{"damaged_catalogue", "reference_data/djc_biz_list.json", "{\"data\": [", {"不是有效的JSON"}},
        BadFolder{"catalogue_without_data", "reference_data/djc_biz_list.json", "{\"list\": []}", {"中没有 data 数组"}},
        BadFolder{"bad_public_key", "public_key.der", "not a key", {"不是DER格式的公钥"}},
        BadFolder{"damaged_db", ".db/db.json", "{\"created_at\": ", {"不是有效的JSON"}},
        BadFolder{"damaged_skey_cache", ".cached/.saved_skey.账号一.json", "not json", {"格式有误"}},
        BadFolder{"damaged_team_id_file", ".db/.teamid.1.json", "{\"remote_teamid\": 5}", {"remote_teamid不是文本"}},
        BadFolder{"deployment_with_a_bad_value", "deployment.toml", "djc_aes_key = 5\n", {"djc_aes_key"}},
        BadFolder{"unknown_login_mode",
                  "config.toml",
                  "\n[[account_configs]]\nname = \"账号四\"\nlogin_mode = \"qr\"\n",
                  {"account_configs[3].login_mode", "\"by_hand\"", "\"qr_login\"", "\"auto_login\"", "got \"qr\""}},
        BadFolder{"broken_overlay", "config.toml.local", "[common\n", {"运行时程序不会提示这个错误"}}),
    [](const ::testing::TestParamInfo<BadFolder>& info) { return std::string(info.param.name); });

// Misspelt keys in each of the three settings files: one warning each in a run (which loads its
// files more than once) and in a check, naming the file, the line, the key's full path and the
// nearest known key; the run itself goes on.
TEST_F(CheckE2E, UnknownKeysAreWarnedInEachFile) {
  Sim sim(dir.path());
  std::string text = config();
  text.insert(text.find("[account_configs.function_switches]\n") + 36, "get_djcc = false\n");
  text += "\n[notfy]\nwebhook_url = \"\"\n";
  write_file(dir.path() / "config.toml", text);
  std::string deployment = read_file(dir.path() / "deployment.toml");
  deployment += "ca_flie = \"\"\n";
  write_file(dir.path() / "deployment.toml", deployment);
  const std::string overlay = "[common]\nshow_support_pci = false\n";
  write_file(dir.path() / "config.toml.local", overlay);

  const std::vector<std::string> warnings = {
      "config.toml 第" + std::to_string(line_of(text, "get_djcc")) +
          "行的 account_configs[0].function_switches.get_djcc 不是程序会读取的配置项，将被忽略，是否应为 get_djc？",
      "config.toml 第" + std::to_string(line_of(text, "[notfy]")) +
          "行的 notfy 不是程序会读取的配置项，将被忽略，是否应为 notify？",
      "deployment.toml 第" + std::to_string(line_of(deployment, "ca_flie")) +
          "行的 ca_flie 不是程序会读取的配置项，将被忽略，是否应为 ca_file？",
      "config.toml.local 第2行的 common.show_support_pci 不是程序会读取的配置项，将被忽略，是否应为 show_support_pic？",
  };

  const RunResult run = run_kestrix(dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(has(run.output, "全部账号操作已经成功完成"));
  for (const std::string& warning : warnings) {
    EXPECT_EQ(count_of(run.output, warning), 1u) << warning << "\n" << run.output;
    EXPECT_EQ(count_of(run.log, warning), 1u) << warning;
  }

  sim.del("/__sim/journal");
  const RunResult checked = check();
  EXPECT_EQ(checked.exit_status, 255) << checked.output;
  for (const std::string& warning : warnings) EXPECT_EQ(count_of(checked.output, warning), 1u) << warning;
  EXPECT_TRUE(has(checked.output, kProblems));
  EXPECT_EQ(sim.journal().size(), 0u);
}

}  // namespace
}  // namespace e2e
