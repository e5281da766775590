// The credential check and the skey cache of an account's runner: which balance replies count as
// a valid skey, the by-hand renewal's desktop steps, the cache file's form and protection, and
// which cache files a runner takes. Every test runs in a fresh temporary working directory with
// its own secret key, a recording desktop and a loopback server answering the balance query.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/deployment.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/json.h"
#include "core/log.h"
#include "service/credential_health.h"
#include "service/secret_store.h"
#include "login/credentials.h"
#include "service/account_runner.h"
#include "support/fake_desktop.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/reply_server.h"
#include "support/sample_account.h"
#include "support/saved_deployment.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// A desktop whose editor, when `editor_fails`, cannot be started.
class CredentialsDesktop : public test::FakeDesktop {
 public:
  CredentialsDesktop(test::DesktopLog* log, bool editor_fails)
      : FakeDesktop(false, log), editor_fails_(editor_fails) {}
  void start_program(const std::string& exe, const std::vector<std::string>& args, bool wait) override {
    FakeDesktop::start_program(exe, args, wait);
    if (editor_fails_) throw std::runtime_error("cannot start program " + exe);
  }

 private:
  bool editor_fails_;
};

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / ".cached");
    dir_.enter();
    xdg_.emplace("XDG_CONFIG_HOME", (dir_ / "xdg").string());

    deployment().dnf_site_host = "dnfsite.example:8443";
    deployment().editor_path = "npp_portable/notepad++.exe";

    account_.aes_key = "djc5kx2w9q7m4n8p";
    account_.rsa_public_key_file = KESTRIX_SOURCE_DIR "/resources/public_key.der";
    previous_desktop_ = set_desktop(std::make_unique<CredentialsDesktop>(&desktop_log_, false));
    reset_credential_health();
  }
  void TearDown() override {
    set_desktop(std::move(previous_desktop_));
    xdg_.reset();
  }

  // Building a runner already does work: in the browser-login modes it reads the cache file and
  // puts the cached uin and skey into account_. Tests therefore set the login mode and write the
  // cache before calling this. The balance address is changed afterwards, before a check can use
  // it.
  std::unique_ptr<AccountRunner> runner() {
    auto r = std::make_unique<AccountRunner>(account_, common_);
    r->urls().balance = server_.url();
    return r;
  }
  std::string log_text() { return log_.text(); }
  std::string cache_path() const { return ".cached/.saved_skey.账号一.json"; }
  void write_cache(const std::string& text) { std::ofstream(cache_path(), std::ios::binary) << text; }

  test::ScratchDir dir_{"kestrix_credentials_test"};
  std::optional<test::ScopedEnv> xdg_;
  test::SavedDeployment saved_deployment_;
  AccountConfig account_ = test::sample_account("账号一", "@configured");
  CommonConfig common_ = test::quick_settings();
  test::ReplyServer server_{R"({"ret": "0"})"};
  test::DesktopLog desktop_log_;
  std::vector<std::string>& calls_ = desktop_log_.calls;
  std::shared_ptr<Desktop> previous_desktop_;
  test::LogCapture log_;
};

TEST_F(CredentialsTest, BalanceRepliesThatMeanAValidSkey) {
  struct Case {
    const char* reply;
    bool valid;
  };
  // ret counts as zero both as the string "0" and as the number 0. The comparison is exact: " 0"
  // with a leading space isn't trimmed or converted, and means an expired skey like -990301 or 1.
  for (const Case& c : std::vector<Case>{{R"({"ret": "0", "msg": "ok"})", true},
                                         {R"({"ret": 0, "msg": "ok"})", true},
                                         {R"({"ret": "-990301", "msg": "登录态失效，请重新登录"})", false},
                                         {R"({"ret": 1})", false},
                                         {R"({"ret": " 0"})", false}}) {
    calls_.clear();
    server_.answer(c.reply);
    auto r = runner();
    if (c.valid) {
      EXPECT_NO_THROW(check_skey_expired(*r)) << c.reply;
      // A valid skey must not touch the desktop at all.
      EXPECT_TRUE(calls_.empty()) << c.reply;
    } else {
      try {
        check_skey_expired(*r);
        ADD_FAILURE() << "no renewal for " << c.reply;
      } catch (const ExitRequest& e) {
        // The by-hand renewal can't go on within the same run, so it leaves by ExitRequest with
        // status -1 instead of returning to the caller.
        EXPECT_EQ(e.status(), -1);
      }
    }
  }
  // A reply without ret is not judged here: the error goes up.
  calls_.clear();
  server_.answer(R"({"msg": "ok"})");
  EXPECT_THROW(check_skey_expired(*runner()), std::exception);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CredentialsTest, ByHandRenewalShowsTheStepsThenEnds) {
  server_.answer(R"({"ret": "-990301", "msg": "登录态失效"})");
  auto r = runner();
  EXPECT_THROW(check_skey_expired(*r), ExitRequest);

  // The clipboard script isn't repeated here: its entry is rebuilt from the recorded one, where 10
  // is the length of "clipboard ". This line of the comparison thus proves only the prefix and the
  // place in the order, and the content is looked at separately. With fewer than two calls, at(1)
  // throws and the test fails.
  const std::vector<std::string> expected = {
      "start npp_portable/notepad++.exe -n53 ./config.toml",
      "clipboard " + calls_.at(1).substr(10),
      "url https://dnfsite.example:8443/lbact/a20200716wgmhz/index.html?wg_ad_from=loginfloatad",
      "input \n完成上述操作后点击回车键即可退出程序，重新运行即可..."};
  EXPECT_EQ(calls_, expected);
  EXPECT_NE(calls_.at(1).find("document.cookie"), std::string::npos);

  const auto entries = log_.entries();
  // Finds the first warning and then judges its neighbours by position: an empty info entry just
  // before it, and the error with the instructions just after it. The two ASSERTs on warn keep the
  // index from running past either end of the log.
  std::size_t warn = 0;
  while (warn < entries.size() && entries[warn].level != log::Level::warning) ++warn;
  ASSERT_LT(warn, entries.size());
  EXPECT_EQ(entries[warn].text, "账号(账号一)的skey已过期，即将尝试更新skey");
  ASSERT_GT(warn, 0u);
  EXPECT_EQ(entries[warn - 1].level, log::Level::info);
  EXPECT_EQ(entries[warn - 1].text, "");
  ASSERT_LT(warn + 1, entries.size());
  const auto& level = entries[warn + 1].level;
  const auto& text = entries[warn + 1].text;
  EXPECT_EQ(level, log::Level::error);
  EXPECT_TRUE(text.starts_with("skey过期，请按下列步骤获取最新skey并更新到配置中\n")) << text;
  EXPECT_TRUE(text.ends_with("\n具体信息为：ret=-990301 msg=登录态失效")) << text;
  // The logged instructions must carry the very script that went to the clipboard, so a user whose
  // clipboard was overwritten can still copy it from the log.
  EXPECT_NE(text.find(calls_.at(1).substr(10)), std::string::npos) << "the snippet is in the text";
  EXPECT_NE(text.find("document.cookie.split"), std::string::npos);
}

TEST_F(CredentialsTest, ByHandRenewalOpensTheOverlayAndGoesOnWhenTheEditorFails) {
  std::ofstream("config.toml.local") << "\n";
  server_.answer(R"({"ret": 1, "msg": "x"})");
  EXPECT_THROW(check_skey_expired(*runner()), ExitRequest);
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_[0], "start npp_portable/notepad++.exe -n53 ./config.toml.local");

  // An editor that cannot start is a warning naming the file; the clipboard, the page, the
  // prompt and the exit follow as usual.
  calls_.clear();
  set_desktop(std::make_unique<CredentialsDesktop>(&desktop_log_, true));
  EXPECT_THROW(check_skey_expired(*runner()), ExitRequest);
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[0], "start npp_portable/notepad++.exe -n53 ./config.toml.local");
  EXPECT_TRUE(calls_[1].starts_with("clipboard "));
  EXPECT_TRUE(calls_[2].starts_with("url "));
  EXPECT_TRUE(calls_[3].starts_with("input "));
  bool named = false;
  for (const auto& entry : log_.entries()) {
    named = named || (entry.level == log::Level::warning &&
                      entry.text.find("./config.toml.local") != std::string::npos);
  }
  EXPECT_TRUE(named) << "no warning names the file to edit";
}

TEST_F(CredentialsTest, UnknownLoginModeIsAnError) {
  // The reply asks for a renewal, and by_qr isn't a mode that has one. The error must come before
  // any desktop step, so the user isn't led through instructions meant for another mode.
  account_.login_mode = "by_qr";
  server_.answer(R"({"ret": 1})");
  EXPECT_THROW(check_skey_expired(*runner()), std::runtime_error);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CredentialsTest, CacheFileFormAndProtection) {
  auto r = runner();
  // The account is still in by_hand mode here. Called directly, local_save_uin_skey writes the
  // file whatever the mode, and it also sets the runner's vuserid.
  r->local_save_uin_skey("o0123456789", "@NewSkey99", "视频id");
  EXPECT_EQ(r->vuserid(), "视频id");
  EXPECT_EQ(r->get_local_saved_skey_file(), cache_path());

  std::ifstream in(cache_path(), std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const std::string head = R"({"uin": "o0123456789", "skey": ")";
  const std::string middle = R"(", "vuserid": "\u89c6\u9891id", "obtained_at": )";
  const std::size_t at = text.find(middle);
  ASSERT_TRUE(text.starts_with(head) && at != std::string::npos && text.ends_with("}")) << text;
  const std::string skey = text.substr(head.size(), at - head.size());
  // The prefix marks a protected value; a skey without it is read as plain text, as older cache
  // files have it.
  EXPECT_TRUE(skey.starts_with(secret_store::kGcmPrefix)) << skey;
  EXPECT_EQ(secret_store::unprotect(skey), "@NewSkey99");

  struct stat st {};
  ASSERT_EQ(::stat(cache_path().c_str(), &st), 0);
  // Only the owner may read or write the file, since it holds a login credential.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The log shows the same members with the skey masked. The search for the real value then covers
  // the whole log, not just this line.
  EXPECT_NE(log_text().find(R"(本地保存skey信息，具体内容如下：{"uin": "o0123456789", "skey": "******", )"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(log_text().find("@NewSkey99"), std::string::npos);
}

TEST_F(CredentialsTest, RunnersOfTheBrowserModesStartFromTheCache) {
  account_.login_mode = "qr_login";
  // save_uin_skey goes further than local_save_uin_skey: besides writing the file it changes the
  // account in use, so requests later in the same run carry the new skey.
  runner()->save_uin_skey("o0123456789", "@NewSkey99", "v1");
  EXPECT_EQ(account_.account_info.skey, "@NewSkey99") << "put into effect at once";
  // Kept for comparison: a runner that starts from the cache has to end up with the same g_tk as
  // the one that saved the skey.
  const std::string g_tk = account_.g_tk;

  account_.account_info.skey = "@configured";  // as a new run would have it from config.toml
  for (const char* mode : {"qr_login", "auto_login"}) {
    account_.login_mode = mode;
    auto r = runner();
    EXPECT_EQ(account_.account_info.skey, "@NewSkey99") << mode;
    EXPECT_EQ(account_.g_tk, g_tk) << mode;
    EXPECT_EQ(r->vuserid(), "v1") << mode;
    // The skey must reach the cookies sent with requests, not just the account's fields.
    EXPECT_NE(r->network().base_cookies().find("skey=@NewSkey99;"), std::string::npos);
    // Put back for the next pass. Otherwise auto_login would find the skey that the qr_login pass
    // left in account_, and the check would hold without the cache being read.
    account_.account_info.skey = "@configured";
  }
  // The logged object ends right after vuserid, so obtained_at, which the file also holds, doesn't
  // appear in this line.
  EXPECT_NE(log_text().find(R"(读取本地缓存的skey信息，具体内容如下：{"uin": "o0123456789", "skey": "******", "vuserid": "v1"})"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(log_text().find("@NewSkey99"), std::string::npos);

  account_.login_mode = "by_hand";
  auto r = runner();
  EXPECT_EQ(account_.account_info.skey, "@configured") << "the by-hand mode ignores the cache";
  EXPECT_EQ(r->vuserid(), "");
}

TEST_F(CredentialsTest, CacheFilesOfOlderVersionsAndBrokenOnes) {
  account_.login_mode = "auto_login";
  // Written without protection and without vuserid: still taken.
  write_cache(R"({"uin": "o0000000042", "skey": "@plainSkey"})");
  // A value without the protection prefix is taken as it stands, and a missing vuserid becomes an
  // empty string.
  auto r = runner();
  EXPECT_EQ(account_.account_info.uin, "o0000000042");
  EXPECT_EQ(account_.account_info.skey, "@plainSkey");
  EXPECT_EQ(r->vuserid(), "");

  // Text that isn't JSON, a document that isn't an object, a missing skey, a missing uin and a uin
  // that is a number each make the constructor throw. These are faults in the file's form; a
  // well-formed file whose skey can't be decrypted is handled differently and doesn't throw.
  for (const std::string& broken :
       {std::string("not json"), std::string("[]"), std::string(R"({"uin": "o1"})"),
        std::string(R"({"skey": "@a"})"), std::string(R"({"uin": 1, "skey": "@a"})")}) {
    write_cache(broken);
    EXPECT_THROW(runner(), std::runtime_error) << broken;
  }
}

// A protected skey that can't be recovered here (changed, made under a key that is gone) is no
// reason to end the run: the runner starts from the cached uin without a skey, which the next
// credential check finds expired and renews. Reading it makes no key file.
TEST_F(CredentialsTest, CachedSkeyThatCannotBeDecryptedCountsAsExpired) {
  account_.login_mode = "qr_login";
  // The first protect call also creates the key below xdg, since the fixture starts without one.
  // Both values are made here, before the loop removes that key.
  std::string tampered = secret_store::protect("@x");
  // Switches between two letters so that the character surely changes: writing a fixed 'A' would
  // do nothing if an 'A' were already there.
  tampered[12] = tampered[12] == 'A' ? 'B' : 'A';
  const std::string key_gone = secret_store::protect("@y");

  std::size_t runners = 0;
  for (const std::string& value : {tampered, key_gone}) {
    // The changed value is tried first, while the key still exists, so its failure comes from the
    // change alone. The second value is intact and fails only because its key is gone.
    if (value == key_gone) fs::remove_all(dir_ / "xdg");
    // Set again on each pass, so the empty skey below shows that the runner cleared the configured
    // one instead of falling back to it.
    account_.account_info.skey = "@configured";
    write_cache(R"({"uin": "o0000000042", "skey": ")" + value + R"(", "vuserid": "v9"})");
    auto r = runner();
    EXPECT_EQ(account_.account_info.uin, "o0000000042");
    EXPECT_EQ(account_.account_info.skey, "");
    EXPECT_EQ(r->vuserid(), "v9");
    // One warning for each runner that found it so.
    const std::string text = log_text();
    std::size_t warnings = 0;
    for (auto at = text.find("账号(账号一)本地缓存的skey无法解密"); at != std::string::npos;
         at = text.find("账号(账号一)本地缓存的skey无法解密", at + 1)) {
      ++warnings;
    }
    // The log isn't cleared between passes, so the count adds up: 1 warning after the first
    // runner, 2 after the second. A runner that warned twice or not at all breaks the equality.
    EXPECT_EQ(warnings, ++runners) << text;
  }
  EXPECT_FALSE(fs::exists(dir_ / "xdg")) << "reading the cache made a key file";
}

// A cached or freshly logged-in value that would add a header or a cookie to every request (a line
// break, a ";", a byte outside printable ASCII) is refused as an expired credential: the runner
// keeps a usable uin without a skey, and the next credential check renews it.
TEST_F(CredentialsTest, CredentialsThatWouldInjectHeadersOrCookiesCountAsExpired) {
  account_.login_mode = "qr_login";
  struct Case {
    const char* name;
    std::string uin, skey, vuserid;
    std::string kept_uin;
  };
  // The uin is judged separately from the other two. With a clean uin, o0000000042 is taken even
  // though the skey or vuserid is refused; with a bad one such as "o42; admin=1", the configured
  // o0123456789 stays. In both situations skey and vuserid end up empty, so no half of a refused
  // login is used.
  const std::vector<Case> cases = {
      {"CRLF in the skey", "o0000000042", "@RnV7ajx65\r\nX-KXINJ: 2", "v9", "o0000000042"},
      {"bare LF in the skey", "o0000000042", "@RnV7ajx65\nX-KXINJ: 2", "v9", "o0000000042"},
      {"CRLF in the uin", "o42\r\nX-KXINJ: 2", "@RnV7ajx65", "v9", "o0123456789"},
      {"a cookie added through the uin", "o42; admin=1", "@RnV7ajx65", "v9", "o0123456789"},
      {"a cookie added through the vuserid", "o0000000042", "@RnV7ajx65", "v9; x=1", "o0000000042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From the cache file (written as plain values, as older versions did).
    account_.account_info.uin = "o0123456789";
    account_.account_info.skey = "@configured";
    log_.clear();
    // dump() quotes and escapes each value, so a line break is stored as \r\n escapes and comes
    // back as real bytes when the file is parsed. Written raw, it would be invalid JSON and the
    // runner would throw before judging the characters. The doubled braces are fmt's way of
    // writing a single one.
    write_cache(fmt::format(R"({{"uin": {}, "skey": {}, "vuserid": {}}})", Json(c.uin).dump(), Json(c.skey).dump(),
                            Json(c.vuserid).dump()));
    auto r = runner();
    EXPECT_EQ(account_.account_info.uin, c.kept_uin);
    EXPECT_EQ(account_.account_info.skey, "");
    EXPECT_EQ(r->vuserid(), "");
    EXPECT_NE(log_text().find("账号(账号一)本地缓存的登录信息含有不能放入请求的字符"), std::string::npos) << log_text();

    // From a login.
    fs::remove(cache_path());
    // With the cache file removed and the configured values restored, the new runner starts clean,
    // and what follows is the work of save_uin_skey alone.
    account_.account_info.uin = "o0123456789";
    account_.account_info.skey = "@configured";
    log_.clear();
    auto fresh = runner();
    fresh->save_uin_skey(c.uin, c.skey, c.vuserid);
    EXPECT_EQ(account_.account_info.uin, c.kept_uin);
    EXPECT_EQ(account_.account_info.skey, "");
    EXPECT_EQ(fresh->vuserid(), "");
    EXPECT_NE(log_text().find("账号(账号一)登录得到的登录信息含有不能放入请求的字符"), std::string::npos) << log_text();
    // A refused login still writes the cache file, but with the kept uin and empty values, so the
    // next runner can't pick up the refused characters from it.
    const Json cache = Json::parse(std::ifstream(cache_path()));
    EXPECT_EQ(cache["uin"], c.kept_uin);
    EXPECT_EQ(secret_store::unprotect(cache["skey"].get<std::string>()), "");
    EXPECT_EQ(cache["vuserid"], "");
  }
}

TEST(CredentialTimes, MissingOrOddMembersAreUnknown) {
  struct Case {
    const char* doc;
    std::optional<std::time_t> obtained, verified;
  };
  // A time must be a whole, non-negative number that fits time_t. A quoted number, 1.5, -5 and
  // null are all unknown, and so is 18446744073709551615, which is 2^64 - 1 and beyond a signed
  // 64-bit value. Even an array as the document gives two unknown times instead of an exception,
  // so odd times alone don't make a cache file unusable.
  for (const Case& c : std::vector<Case>{
           {R"({"uin": "o1", "skey": "@a"})", std::nullopt, std::nullopt},
           {R"({"obtained_at": 1765785600, "last_verified_at": 1765872000})", 1765785600, 1765872000},
           {R"({"obtained_at": "1765785600", "last_verified_at": 1.5})", std::nullopt, std::nullopt},
           {R"({"obtained_at": -5, "last_verified_at": null})", std::nullopt, std::nullopt},
           {R"({"obtained_at": 18446744073709551615})", std::nullopt, std::nullopt},
           {R"([1, 2])", std::nullopt, std::nullopt}}) {
    const CredentialTimes times = read_credential_times(Json::parse(c.doc));
    EXPECT_EQ(times.obtained_at, c.obtained) << c.doc;
    EXPECT_EQ(times.last_verified_at, c.verified) << c.doc;
  }
}

// The times of a browser-login account's credential across runners: an old cache file without
// them, a renewal (obtained now, not yet confirmed), and the check that confirms it, kept in the
// file for the next run's runners.
TEST_F(CredentialsTest, CacheKeepsWhenTheCredentialWasObtainedAndLastConfirmed) {
  account_.login_mode = "auto_login";
  write_cache(R"({"uin": "o0000000042", "skey": "@plainSkey", "vuserid": "v7"})");
  // Building the runner is enough to create the account's health record; no check has run yet.
  auto old = runner();
  std::optional<CredentialHealth> health = credential_health("账号一");
  ASSERT_TRUE(health);
  EXPECT_FALSE(health->obtained_at);
  EXPECT_FALSE(health->last_verified_at);
  EXPECT_FALSE(health->renewed_this_run);

  // Taken before the check, so the recorded time can be equal or later. Equality is common,
  // because time_t from std::time counts whole seconds.
  const std::time_t before = std::time(nullptr);
  check_skey_expired(*old);  // the balance server answers ret 0
  health = credential_health("账号一");
  ASSERT_TRUE(health->last_verified_at);
  EXPECT_GE(*health->last_verified_at, before);
  EXPECT_FALSE(health->obtained_at) << "confirming says nothing of when it was obtained";
  // Confirming adds last_verified_at to the existing document and leaves the other members alone:
  // even the plain skey isn't turned into a protected one here.
  Json cache = Json::parse(std::ifstream(cache_path()));
  EXPECT_EQ(cache["uin"], "o0000000042");
  EXPECT_EQ(cache["skey"], "@plainSkey") << "the rest of the file stays as it was";
  EXPECT_EQ(cache["vuserid"], "v7");
  EXPECT_EQ(cache["last_verified_at"].get<std::time_t>(), *health->last_verified_at);
  EXPECT_FALSE(cache.contains("obtained_at"));

  // A renewal replaces both times together: obtained_at becomes now, and last_verified_at is
  // dropped, because the earlier confirmation was about the replaced skey. The record in memory
  // and the file have to agree on this, so both are checked.
  old->save_uin_skey("o0000000042", "@Renewed1234", "v8");
  health = credential_health("账号一");
  ASSERT_TRUE(health->obtained_at);
  EXPECT_GE(*health->obtained_at, before);
  EXPECT_FALSE(health->last_verified_at) << "a new credential is not confirmed yet";
  EXPECT_TRUE(health->renewed_this_run);
  cache = Json::parse(std::ifstream(cache_path()));
  EXPECT_EQ(cache["obtained_at"].get<std::time_t>(), *health->obtained_at);
  EXPECT_FALSE(cache.contains("last_verified_at"));

  // A later phase's runner reads the times back, and its check confirms the new credential.
  auto later = runner();
  // The server still answers ret 0, so this check fills in last_verified_at and must leave
  // obtained_at and the protected skey as the renewal wrote them.
  check_skey_expired(*later);
  health = credential_health("账号一");
  ASSERT_TRUE(health->obtained_at && health->last_verified_at);
  // The flag was set through another runner. It survives because the record belongs to the account
  // name, not to the runner object.
  EXPECT_TRUE(health->renewed_this_run);
  cache = Json::parse(std::ifstream(cache_path()));
  EXPECT_EQ(cache["obtained_at"].get<std::time_t>(), *health->obtained_at);
  EXPECT_EQ(cache["last_verified_at"].get<std::time_t>(), *health->last_verified_at);
  EXPECT_EQ(secret_store::unprotect(cache["skey"].get<std::string>()), "@Renewed1234");

  // The next run starts from the file alone.
  reset_credential_health();
  auto next_run = runner();
  health = credential_health("账号一");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->obtained_at, cache["obtained_at"].get<std::time_t>());
  EXPECT_EQ(health->last_verified_at, cache["last_verified_at"].get<std::time_t>());
  // The two times come back from the file, but renewed_this_run is held in memory only, so it is
  // false after the reset that stands for a new process.
  EXPECT_FALSE(health->renewed_this_run);
}

TEST_F(CredentialsTest, ByHandCredentialIsConfirmedForThisRunAndAFailedRenewalNoted) {
  auto r = runner();
  check_skey_expired(*r);
  std::optional<CredentialHealth> health = credential_health("账号一");
  ASSERT_TRUE(health && health->last_verified_at);
  // A by-hand skey comes from the configuration, which doesn't tell when it was obtained; only the
  // confirmation can be known.
  EXPECT_FALSE(health->obtained_at);
  EXPECT_FALSE(fs::exists(cache_path())) << "a by-hand account has no cache file";

  server_.answer(R"({"ret": "-990301", "msg": "登录态失效，请重新登录"})");
  EXPECT_THROW(check_skey_expired(*runner()), ExitRequest);
  health = credential_health("账号一");
  // The check left by an exception, so the failure has to be noted before ExitRequest is thrown;
  // otherwise a summary made while the run ends couldn't mention it.
  EXPECT_TRUE(health->renewal_failed);
  EXPECT_FALSE(health->renewed_this_run);
}

}  // namespace
}  // namespace kestrix
