// Files and replies that come from outside the program, as a user's machine or a service may
// hand them over, run through the real program: each bad one ends with a message that says which
// file or which step and what is wrong, and with the status of its kind; none hangs or crashes
// the program, and an overlay that can't be read stays silent.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

const std::string kUnhandled = "运行过程中出现未捕获的异常";

std::string dotted_key(std::size_t parts) {
  std::string key = "k";
  for (std::size_t i = 1; i < parts; ++i) key += ".k";
  return key;
}

// The whole line of `log` that holds `text`, or "".
std::string line_with(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  if (at == std::string::npos) return "";
  const std::size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  return log.substr(begin, log.find('\n', at) - begin);
}

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Each case prepares a working directory (the shipped files are there) in its own way; the
// program must end with the status, and its console output hold every text. "{dir}" in a text
// stands for the working directory's full path, as messages name files by it.
struct InputCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  int exit_status;
  std::vector<std::string> expected;
  std::vector<std::string> absent = {};  // texts the output must not hold
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(BadInput, EndsWithItsMessage) {
  const InputCase& c = GetParam();
  TempDir dir;
  copy_resources(dir.path());
  c.prepare(dir.path());

  const auto start = std::chrono::steady_clock::now();
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it hung on the input";

  EXPECT_EQ(result.exit_status, c.exit_status) << result.output;
  const std::string full = fs::canonical(dir.path()).string();
  for (std::string text : c.expected) {
    if (const auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, full);
    EXPECT_NE(result.output.find(text), std::string::npos) << "missing: " << text << "\n" << result.output;
  }
  for (const auto& text : c.absent) {
    EXPECT_EQ(result.output.find(text), std::string::npos) << "present: " << text << "\n" << result.output;
  }
}

void config(const fs::path& dir, const std::string& text) { write_file(dir / "config.toml", text); }

const std::string kAccount = "[[account_configs]]\nname = \"甲\"\n";

// Configuration files that can't be used: the read-error message with what is wrong, status -1.
INSTANTIATE_TEST_SUITE_P(
    Config, BadInput,
    ::testing::Values(
        InputCase{"directory", [](const fs::path& d) { fs::create_directory(d / "config.toml"); }, 255,
                  {kReadError, "具体出错为：cannot read {dir}/config.toml: it is a directory, not a regular file"}},
        InputCase{"fifo", [](const fs::path& d) { make_fifo(d / "config.toml"); }, 255,
                  {kReadError, "具体出错为：cannot read {dir}/config.toml: it is a FIFO, not a regular file"}},
        InputCase{"link_to_dev_zero", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "config.toml"); },
                  255, {kReadError, "具体出错为：cannot read {dir}/config.toml: it is a device, not a regular file"}},
        InputCase{"dotted_key_of_100000_parts",
                  [](const fs::path& d) { config(d, kAccount + dotted_key(100000) + " = 1\n"); }, 255,
                  {kReadError, "具体出错为：cannot read {dir}/config.toml: it is nested deeper than 64 levels"}},
        InputCase{"table_header_100000_deep",
                  [](const fs::path& d) { config(d, "[" + dotted_key(100000) + "]\n" + kAccount); }, 255,
                  {kReadError, "it is nested deeper than 64 levels"}},
        InputCase{"http_timeout_inf", [](const fs::path& d) { config(d, "[common]\nhttp_timeout = inf\n" + kAccount); },
                  255,
                  {kReadError, "具体出错为：invalid value for key \"common.http_timeout\": expected a number of "
                               "seconds above 0 and at most 86400, got inf"}},
        InputCase{"http_timeout_nan", [](const fs::path& d) { config(d, "[common]\nhttp_timeout = nan\n" + kAccount); },
                  255, {kReadError, "invalid value for key \"common.http_timeout\"", "got nan"}},
        InputCase{"http_timeout_1e30",
                  [](const fs::path& d) { config(d, "[common]\nhttp_timeout = 1e30\n" + kAccount); }, 255,
                  {kReadError, "invalid value for key \"common.http_timeout\"", "got 1e+30"}},
        InputCase{"http_timeout_0", [](const fs::path& d) { config(d, "[common]\nhttp_timeout = 0\n" + kAccount); },
                  255, {kReadError, "invalid value for key \"common.http_timeout\"", "got 0"}},
        InputCase{"http_timeout_negative",
                  [](const fs::path& d) { config(d, "[common]\nhttp_timeout = -5\n" + kAccount); }, 255,
                  {kReadError, "invalid value for key \"common.http_timeout\"", "got -5"}},
        InputCase{"login_timeout_inf",
                  [](const fs::path& d) { config(d, "[common.login]\nlogin_timeout = inf\n" + kAccount); }, 255,
                  {kReadError, "invalid value for key \"common.login.login_timeout\"", "got inf"}},
        InputCase{"request_wait_time_negative",
                  [](const fs::path& d) { config(d, "[common.retry]\nrequest_wait_time = -1\n" + kAccount); }, 255,
                  {kReadError, "invalid value for key \"common.retry.request_wait_time\"", "got -1"}},
        InputCase{"retry_count_0",
                  [](const fs::path& d) { config(d, "[common.retry]\nmax_retry_count = 0\n" + kAccount); }, 255,
                  {kReadError, "invalid value for key \"common.retry.max_retry_count\": expected a whole number "
                               "from 1 to 10, got 0"}},
        InputCase{"package_id_with_a_parameter",
                  [](const fs::path& d) {
                    config(d, kAccount + "[[account_configs.xinyue_operations]]\npackage_id = \"&KXINJ=1\"\n");
                  },
                  255, {"invalid value for key \"account_configs[0].xinyue_operations[0].package_id\""}},
        // Files that loading needs besides config.toml are named, and config.toml isn't blamed.
        InputCase{"deployment_missing",
                  [](const fs::path& d) {
                    fs::remove(d / "deployment.toml");
                    config(d, kAccount);
                  },
                  255,
                  {"加载config.toml时出错：无法使用文件 {dir}/deployment.toml\n",
                   "具体出错为：{dir}/deployment.toml 不存在，而道聚城请求的签名密钥 djc_aes_key 由它提供"},
                  {kReadError}},
        InputCase{"device_id_file_unwritable",
                  [](const fs::path& d) {
                    config(d, kAccount);
                    fs::create_directories(d / ".cached" / ".sDeviceID.甲.txt" / "x");
                  },
                  255,
                  {"加载config.toml时出错：无法使用文件 {dir}/.cached/.sDeviceID.甲.txt\n",
                   "具体出错为：cannot write {dir}/.cached/.sDeviceID.甲.txt"},
                  {kReadError}},
        InputCase{"account_name_with_colon",
                  [](const fs::path& d) { config(d, "[[account_configs]]\nname = \"QQ:1\"\n"); }, 255,
                  {"第1个账号的名称 QQ:1 不能用作文件名（", "配置有误，请根据提示信息修改"}},
        InputCase{"account_name_of_a_device",
                  [](const fs::path& d) { config(d, "[[account_configs]]\nname = \"甲\"\n[[account_configs]]\nname = \"nul.txt\"\n"); },
                  255, {"第2个账号的名称 nul.txt 不能用作文件名（", "COM1-COM9、LPT1-LPT9等Windows设备名"}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

const std::string kDbUnusable = "本地数据文件 .db/db.json 无法使用（";
const std::string kDbAdvice = "可以从备份中恢复该文件，或者删除它后重新运行";
const std::string kDeploymentError = "读取部署配置文件 deployment.toml 出错：";

// The run-marker database and the deployment settings: a message naming the file, status 1.
INSTANTIATE_TEST_SUITE_P(
    StateAndDeployment, BadInput,
    ::testing::Values(
        InputCase{"db_not_json", [](const fs::path& d) { write_file(d / ".db" / "db.json", "{\"created_at\": "); }, 1,
                  {kUnhandled, kDbUnusable + "不是有效的JSON：", kDbAdvice}},
        InputCase{"db_a_million_deep",
                  [](const fs::path& d) { write_file(d / ".db" / "db.json", std::string(1000000, '[') + std::string(1000000, ']')); },
                  1, {kDbUnusable + "cannot read {dir}/.db/db.json: it is nested deeper than 64 levels）", kDbAdvice}},
        InputCase{"db_fifo",
                  [](const fs::path& d) {
                    fs::create_directories(d / ".db");
                    make_fifo(d / ".db" / "db.json");
                  },
                  1, {kDbUnusable + "cannot read {dir}/.db/db.json: it is a FIFO, not a regular file）", kDbAdvice}},
        InputCase{"deployment_syntax_error", [](const fs::path& d) { write_file(d / "deployment.toml", "djc_app_host = \n"); },
                  1, {"启动失败", kDeploymentError, "(line 1, column"}},
        InputCase{"deployment_wrong_type", [](const fs::path& d) { write_file(d / "deployment.toml", "djc_app_host = 3\n"); },
                  1, {kDeploymentError + "wrong type for key \"djc_app_host\""}},
        InputCase{"deployment_100000_deep",
                  [](const fs::path& d) { write_file(d / "deployment.toml", dotted_key(100000) + " = 1\n"); }, 1,
                  {kDeploymentError + "cannot read {dir}/deployment.toml: it is nested deeper than 64 levels"}},
        InputCase{"deployment_fifo",
                  [](const fs::path& d) {
                    fs::remove(d / "deployment.toml");
                    make_fifo(d / "deployment.toml");
                  },
                  1,
                  {kDeploymentError + "cannot read {dir}/deployment.toml: it is a FIFO, not a regular file"}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

const std::string kRunLockNotAFile =
    ".cached/run.lock 不是一个普通文件（可能是文件夹），无法确认当前目录中是否已有小助手正在运行。请删除它后再运行。本次运行将直接退出";

// The shipped deployment settings with a FIFO, ca.pem, as their extra CA file.
void fifo_as_ca_file(const fs::path& dir) {
  const std::string shipped = read_file(dir / "deployment.toml");
  const std::string changed = std::regex_replace(shipped, std::regex("\nca_file = \"\"\n"), "\nca_file = \"ca.pem\"\n");
  ASSERT_NE(changed, shipped) << "the shipped deployment.toml has no empty ca_file";
  write_file(dir / "deployment.toml", changed);
  make_fifo(dir / "ca.pem");
}

// The start-up's own files: the run lock that isn't a file leaves as when another copy runs
// (-1, before any log); the deployment's CA file that is a FIFO ends the start-up (1).
INSTANTIATE_TEST_SUITE_P(
    StartUp, BadInput,
    ::testing::Values(
        InputCase{"run_lock_folder", [](const fs::path& d) { fs::create_directories(d / ".cached" / "run.lock"); },
                  255, {kRunLockNotAFile}, {"无法确认是否有其他小助手正在运行："}},
        InputCase{"run_lock_fifo",
                  [](const fs::path& d) {
                    fs::create_directories(d / ".cached");
                    make_fifo(d / ".cached" / "run.lock");
                  },
                  255, {kRunLockNotAFile}},
        InputCase{"ca_file_fifo",
                  [](const fs::path& d) {
                    fifo_as_ca_file(d);
                  },
                  1, {"启动失败", "cannot read the CA file: cannot read {dir}/ca.pem: it is a FIFO, not a regular file"}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// A run-lock folder stops the run before anything is written: no log, no work under any account.
TEST(RunLockFolder, NothingRunsAndNoLogIsWritten) {
  TempDir dir;
  copy_resources(dir.path());
  config(dir.path(), kAccount);
  fs::create_directories(dir.path() / ".cached" / "run.lock");
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));
  EXPECT_EQ(result.exit_status, 255) << result.output;
  EXPECT_FALSE(fs::exists(dir.path() / "logs") && !fs::is_empty(dir.path() / "logs")) << result.output;
  EXPECT_EQ(result.output.find("开始运行"), std::string::npos) << result.output;
}

// The CA file that is a FIFO: the start-up ends at once and leaves the run lock free for the next
// run (no child of the run keeps it).
TEST(CaFileFifo, TheLockIsFreeAfterTheRun) {
  TempDir dir;
  copy_resources(dir.path());
  fifo_as_ca_file(dir.path());
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find("cannot read the CA file: cannot read " + (fs::canonical(dir.path()) / "ca.pem").string() +
                               ": it is a FIFO"),
            std::string::npos)
      << result.output;
  const int fd = ::open((dir.path() / ".cached" / "run.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the run lock is still held";
  ::close(fd);
}

// A db.json nested 20,000 deep (40 KB) was written back as 1.6 GB: now it is left as it was.
TEST(BadDatabase, DeepDatabaseIsNotWrittenBack) {
  TempDir dir;
  copy_resources(dir.path());
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  write_file(dir.path() / ".db" / "db.json", deep);
  const RunResult result = run_kestrix(dir.path(), std::chrono::seconds(60));
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find(kDbUnusable), std::string::npos) << result.output;
  EXPECT_EQ(read_file(dir.path() / ".db" / "db.json"), deep);
}

// Whole runs against the stand-in with its default accounts.
class InputRun : public ::testing::Test {
 protected:
  void SetUp() override { sim_.emplace(dir_.path()); }
  Sim& sim() { return *sim_; }
  RunResult run(const std::vector<std::string>& env = {}) { return run_kestrix(dir_.path(), std::chrono::seconds(240), env); }

  TempDir dir_;
  std::optional<Sim> sim_;
};

// Device-id files that are no UUID text are replaced as missing ones; the ids that reach the
// requests are UUIDs, and no header rode in on them. An overlay too deep to parse changes nothing
// and says nothing.
TEST_F(InputRun, DeviceIdFilesThatAreNoUuidAreReplaced) {
  const fs::path one = dir_.path() / ".cached" / ".sDeviceID.账号一.txt";
  const fs::path two = dir_.path() / ".cached" / ".sDeviceID.账号二.txt";
  write_file(one, "ab\r\nX-Injected: yes-0123456789abcdef");
  write_file(two, std::string(36, '\0'));
  write_file(dir_.path() / "config.toml.local", "[common]\nlog_level = \"debug\"\n" + dotted_key(100000) + " = 1\n");

  const RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.output;
  for (const fs::path& file : {one, two}) {
    const std::string id = read_file(file);
    EXPECT_TRUE(looks_like_uuid(id)) << id;
    EXPECT_EQ(mode_of(file), 0600u);
  }
  EXPECT_NE(read_file(one), read_file(two));

  const Json journal = sim().journal();
  ASSERT_FALSE(journal.empty());
  for (const auto& request : journal) {
    for (const auto& [name, value] : request["headers"].items()) {
      EXPECT_EQ(name.find("Injected"), std::string::npos) << request.dump();
      EXPECT_EQ(value.get<std::string>().find("Injected"), std::string::npos) << request.dump();
    }
    EXPECT_EQ(request.value("rejected", ""), "") << request.dump();
  }
  // The overlay was not applied (no debug lines on the console), and nothing was said of it.
  EXPECT_EQ(result.output.find("config.toml.local"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("DEBUG: "), std::string::npos);
}

// A list that the sign-in rewards read holds a text: the step and the member are named, instead
// of the rewards being skipped in silence. The overlay is a FIFO: read without waiting, ignored.
TEST_F(InputRun, SignInRulesThatAreNoListNameTheStep) {
  sim().fault({{"host", "djc_app_host"},
                {"service", "app.reward.sign.rule"},
                {"kind", "result_code"},
                {"member", "data"},
                {"value", "oops"},
                {"count", 10}});
  make_fifo(dir_.path() / "config.toml.local");

  const RunResult result = run();
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find(kUnhandled), std::string::npos) << result.output;
  const std::string host = sim().info().at("hosts").at("djc_app_host");
  EXPECT_NE(result.output.find("2.3.2 查询连续签到奖励规则（" + host + "）：回复中的 data 应为列表，实际为 string"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("json.exception"), std::string::npos);
}

TEST_F(InputRun, TaskListWithoutItsMemberNamesTheStep) {
  sim().fault({{"host", "djc_app_host"}, {"path", "Usertask.php"}, {"kind", "drop_member"}, {"member", "data.list"}});

  const RunResult result = run();
  EXPECT_EQ(result.exit_status, 1) << result.output;
  const std::string host = sim().info().at("hosts").at("djc_app_host");
  EXPECT_NE(result.output.find("4.1.1 查询当前任务状态（" + host + "）：回复中缺少 data.list"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("json.exception"), std::string::npos) << result.output;
}

// One account whose skey the stand-in has expired, renewed by a browser login mode.
void write_login_config(const fs::path& dir, const Sim& sim, const std::string& login_mode,
                        const std::string& chromedriver_path = "") {
  const std::string pages = "https://" + sim.info()["hosts"]["pages"].get<std::string>();
  write_file(dir / "config.toml",
             "[common]\nreadme_page = \"" + pages + "/README.html\"\nchangelog_page = \"" + pages +
                 "/CHANGELOG.html\"\nrun_in_headless_mode = true\n"
                 "[common.login]\nmax_retry_count = 2\nretry_wait_time = 1\nload_page_timeout = 60\n"
                 "load_login_iframe_timeout = 30\nlogin_timeout = 60\nlogin_finished_timeout = 30\n"
                 "[[account_configs]]\nname = \"账号一\"\nlogin_mode = \"" + login_mode + "\"\n"
                 "cannot_band_dnf = true\n"
                 "[account_configs.function_switches]\nget_djc = false\nget_xinyue = false\n"
                 "get_credit_xinyue_gift = false\nget_heizuan_gift = false\nget_xinyue_sailiyam = false\n"
                 "get_qq_video = false\nget_dnf_female_mage_awaken = false\nmake_wish = false\n"
                 "[account_configs.account_info]\nuin = \"o0100000001\"\nskey = \"@OldSkey01\"\n"
                 "account = \"100000001\"\npassword = \"pw-Secret-8642\"\n"
                 "[account_configs.mobile_game_role_info]\ngame_name = \"无\"\n");
  std::string deployment = read_file(dir / "deployment.toml") +
                           "browser_extra_args = [\"--no-sandbox\", \"--disable-dev-shm-usage\", \"--disable-gpu\", "
                           "\"--no-first-run\", \"--disable-background-networking\", "
                           "\"--disable-component-update\", \"--disable-sync\"]\n";
  if (!chromedriver_path.empty()) deployment += "chromedriver_path = \"" + chromedriver_path + "\"\n";
  write_file(dir / "deployment.toml", deployment);
}

void load_expired_account(Sim& sim) {
  sim.load_scenario({{"accounts", Json::array({{{"qq", "100000001"},
                                                {"name", "账号一"},
                                                {"uin", "o0100000001"},
                                                {"skey", "@OldSkey01"},
                                                {"skey_valid", false},
                                                {"password", "pw-Secret-8642"}}})}});
}

// A protected skey as another key made it: "kxgcm2:" and base64 of nonce, ciphertext and tag.
std::string skey_protected_elsewhere() {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 gen(std::random_device{}());
  std::string value = "kxgcm2:";
  for (int i = 0; i < 52; ++i) value += kAlphabet[gen() % 64];  // 39 bytes
  return value;
}

const fs::path kCache = fs::path(".cached") / ".saved_skey.账号一.json";

// The key that protected the cached skey isn't there (a scheduled task with another HOME): the
// skey is taken as expired, with one warning, and renewed by the login mode; the run goes on.
TEST_F(InputRun, CachedSkeyThatCannotBeDecryptedIsRenewedByTheLoginMode) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "the login needs Chromium";
  ASSERT_TRUE(fs::exists("/usr/bin/certutil")) << "the login needs certutil (libnss3-tools)";
  load_expired_account(sim());
  write_login_config(dir_.path(), sim(), "auto_login");
  write_file(dir_.path() / kCache, R"({"uin": "o0100000001", "skey": ")" + skey_protected_elsewhere() +
                                       R"(", "vuserid": ""})");

  // A HOME of its own, whose browser trusts the stand-in's CA and which has no secret key yet.
  const fs::path home = dir_.path() / "home";
  fs::create_directories(home / ".pki" / "nssdb");
  const std::string db = "sql:" + (home / ".pki" / "nssdb").string();
  ASSERT_EQ(std::system(("certutil -d " + db + " -N --empty-password").c_str()), 0);
  ASSERT_EQ(std::system(("certutil -d " + db + " -A -t C,, -n kestrix-sim -i " + (dir_.path() / "sim-ca.pem").string()).c_str()), 0);
  const fs::path key = home / ".config" / "kestrix" / "secret.key";

  const RunResult result = run({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(count_of(result.log, "账号(账号一)本地缓存的skey无法解密"), 1u) << result.log;
  EXPECT_NE(result.log.find("there is no secret key"), std::string::npos);
  EXPECT_EQ(count_of(result.log, "账号(账号一)的skey已过期，即将尝试更新skey"), 1u) << result.log;
  EXPECT_NE(result.log.find("开始账密自动登录流程"), std::string::npos);

  // The renewal wrote the cache anew under a key made for it; the next runners read it.
  const Json cache = Json::parse(read_file(dir_.path() / kCache));
  EXPECT_TRUE(cache["skey"].get<std::string>().starts_with("kxgcm2:"));
  EXPECT_TRUE(fs::exists(key));
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_NE(result.log.find("读取本地缓存的skey信息"), std::string::npos) << "later runners read the new cache";
  const auto logins = journal_requests(sim().journal(), "/ptlogin/login");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.back()["rejected"], "");
}

// A key file that others may read is refused, with the command that makes it private.
TEST_F(InputRun, KeyFileThatOthersMayReadIsRefused) {
  load_expired_account(sim());
  write_login_config(dir_.path(), sim(), "qr_login");
  write_file(dir_.path() / kCache, R"({"uin": "o0100000001", "skey": ")" + skey_protected_elsewhere() + R"("})");
  const fs::path config_home = dir_.path() / "config-home";
  const fs::path key = config_home / "kestrix" / "secret.key";
  write_file(key, std::string(32, 'k'));
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  const RunResult result = run({"XDG_CONFIG_HOME=" + config_home.string()});
  EXPECT_EQ(result.exit_status, 1) << result.output;
  EXPECT_NE(result.output.find("的权限为 644，其他用户也可以访问，为安全起见拒绝使用。请执行 chmod 600 '" + key.string() + "'"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("即将开始扫码登录"), std::string::npos) << "no login with a key others can read";
  EXPECT_EQ(mode_of(key), 0644u) << "the program leaves the fix to the user";
}

// On Linux there is no portable browser: a driver that can't be started ends the login at once
// with what to install or which deployment.toml paths to set, never the Windows archive's box.
// Unattended, an automatic login that meets it leaves only that account out.
TEST_F(InputRun, BrowserThatCannotStartOnLinuxSaysWhatToInstall) {
  load_expired_account(sim());
  write_login_config(dir_.path(), sim(), "qr_login", "no-such-dir/chromedriver");

  const RunResult result = run();
  EXPECT_EQ(result.exit_status, 1) << result.output;
  const std::string line = line_with(result.log, "无法启动chromedriver或chrome（");
  EXPECT_NE(line.find(" ERROR: "), std::string::npos) << line;
  for (const char* text : {"no-such-dir/chromedriver", "sudo apt install chromium chromium-driver",
                           "deployment.toml中将chromedriver_path和chrome_path设为它们的完整路径"}) {
    EXPECT_NE(result.log.find(text), std::string::npos) << text << "\n" << result.log;
  }
  EXPECT_EQ(result.log.find("当前电脑未发现合适版本chrome85版本"), std::string::npos) << result.log;
  EXPECT_EQ(count_of(result.log, "正在初始化chrome driver"), 1u) << "no second attempt\n" << result.log;
  EXPECT_TRUE(result.desktop_calls.empty()) << result.desktop_calls.front();

  std::string config = read_file(dir_.path() / "config.toml");
  const std::string qr = "login_mode = \"qr_login\"";
  config.replace(config.find(qr), qr.size(), "login_mode = \"auto_login\"");
  write_file(dir_.path() / "config.toml", config);
  const RunResult unattended = run_kestrix(dir_.path(), std::chrono::seconds(240), {}, {"--unattended"});
  EXPECT_EQ(unattended.exit_status, 2) << unattended.output;
  EXPECT_NE(unattended.output.find("账号(账号一)需要人工处理，本次运行中跳过该账号：登录已过期，且无法启动浏览器完成自动登录"),
            std::string::npos)
      << unattended.output;
  EXPECT_NE(unattended.output.find("sudo apt install chromium chromium-driver"), std::string::npos);
}

}  // namespace
}  // namespace e2e
