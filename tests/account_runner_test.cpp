// The per-account worker's core: filling templates from the default table and the caller's
// values, the month key, construction, and the request wrappers against a loopback server.
// Every test runs in a fresh temporary working directory.
#include "service/account_runner.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "config/db.h"
#include "config/sign.h"
#include "core/json.h"
#include "djc/urls.h"
#include "support/local_time.h"
#include "support/loopback_server.h"
#include "support/reply_server.h"
#include "support/sample_account.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Counts overlapping hits, since the search resumes one character after the last one. In
// "&p_tk=77&p_tk=77&" the two hits of "&p_tk=77&" share an ampersand; stepping by the part's
// length would find just one.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class AccountRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.enter(); }
  test::ScratchDir dir_{"kestrix_account_runner_test"};
  AccountConfig account_ = test::sample_account("runner");
  CommonConfig common_ = test::quick_settings();
};

using FormatTest = AccountRunnerTest;

// The caller gives the flow id alone; the token, month, device id and sign have to come from the
// default table. Without the flow id, filling must fail instead of sending a body with a gap.
TEST_F(FormatTest, SignInBodyNeedsOnlyTheFlowId) {
  AccountRunner runner(account_, common_);
  std::string month, filled;
  do {  // the month read around the filling must be the same one
    month = AccountRunner::get_month();
    filled = runner.format(runner.catalogue<DjcUrls>().sign_raw_data, {{"iFlowId", "96939"}});
  } while (month != AccountRunner::get_month());
  EXPECT_EQ(filled,
            "appVersion=106&g_tk=193485963&iFlowId=96939&month=" + month +
                "&p_tk=193485963&sDeviceID=01234567-89ab-cdef-0123-456789abcdef"
                "&sDjcSign=0a1b2c3d4e5f&sign_version=1.0&ch=10003&iActivityId=11117"
                "&osVersion=Android-28&sVersionName=v4.1.6.0&sServiceDepartment=djc"
                "&sServiceType=dj&appSource=android");

  try {
    runner.format(runner.catalogue<DjcUrls>().sign_raw_data);
    FAIL() << "a template with {iFlowId} was filled without a flow id";
  } catch (const std::logic_error& e) {
    // The message has to name the placeholder that got no value.
    EXPECT_NE(std::string(e.what()).find("iFlowId"), std::string::npos) << e.what();
  }
}

TEST_F(FormatTest, DefaultTable) {
  AccountRunner runner(account_, common_);
  // {p_tk} and {g_tk} share one token, {uuid} repeats the device id, and {sSDID} is that id with
  // its dashes removed.
  EXPECT_EQ(runner.format("{appVersion}|{p_tk}|{g_tk}|{sDeviceID}|{uuid}|{sSDID}|{sDjcSign}"),
            "106|193485963|193485963|01234567-89ab-cdef-0123-456789abcdef|"
            "01234567-89ab-cdef-0123-456789abcdef|0123456789abcdef0123456789abcdef|0a1b2c3d4e5f");
  // These names have an empty default, so a template may leave them unfilled. A name missing from
  // the table throws instead, as CallersValuesOverlayTheDefaults shows.
  EXPECT_EQ(runner.format("{package_id}{lqlevel}{teamid}{weekDay}{sArea}{serverId}{nickName}"
                          "{sRoleId}{sRoleName}{uin}{skey}{userId}{token}{iActionId}{iGoodsId}"
                          "{sBizCode}{partition}{iZoneId}{platid}{sZoneDesc}{sGetterDream}{dzid}"
                          "{page}{iPackageId}"),
            "");

  // The table follows the account's record: a renewed device id shows at the next filling.
  account_.sDeviceID = "aaaa-bbbb";
  EXPECT_EQ(runner.format("{sSDID} {uuid}"), "aaaabbbb aaaa-bbbb");
}

TEST_F(FormatTest, TimeValuesAreThoseOfTheCall) {
  AccountRunner runner(account_, common_);
  // The clock is read on both sides of the filling; the bounds are inclusive because all three
  // readings may fall in one millisecond.
  const std::int64_t before = getMillSecondsUnix();
  const std::int64_t millseconds = std::stoll(runner.format("{millseconds}"));
  const std::int64_t after = getMillSecondsUnix();
  EXPECT_LE(before, millseconds);
  EXPECT_LE(millseconds, after);

  std::string today, filled;
  // Repeats if midnight passes between the two readings of the date, which would make the
  // comparison fail by chance.
  do {
    today = get_today();
    filled = runner.format("{date}/{month}");
  } while (today != get_today());
  // The month is the first six digits of the date: 20210115 gives "20210115/202101".
  EXPECT_EQ(filled, today + "/" + today.substr(0, 6));
}

TEST_F(FormatTest, RandIsAFractionWrittenSoItReadsBack) {
  AccountRunner runner(account_, common_);
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = runner.format("{rand}");
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod must have consumed the whole text, so nothing may trail the number.
    ASSERT_EQ(*end, '\0') << text;
    ASSERT_GE(value, 0.0) << text;
    ASSERT_LT(value, 1.0) << text;
    // fmt's "{}" writes the shortest text that reads back as the same double. A half must
    // therefore appear as 0.5; 0.500000 would fail.
    ASSERT_EQ(fmt::format("{}", value), text) << "not the shortest text of its value";
    seen.insert(text);
  }
  // Allows at most nine repeats in 2000 draws. A fraction cut to two decimals could give no more
  // than 100 different texts.
  EXPECT_GT(seen.size(), 1990u);
}

TEST_F(FormatTest, CallersValuesOverlayTheDefaults) {
  AccountRunner runner(account_, common_);
  // p_tk stands twice in these queries; the caller's value replaces both.
  const DjcUrls& urls = runner.catalogue<DjcUrls>();
  for (const std::string* url : {&urls.delete_wish, &urls.make_wish}) {
    const std::string filled = runner.format(*url, {{"p_tk", "77"}, {"sKeyId", "k"}});
    EXPECT_EQ(count_of(filled, "&p_tk=77&"), 2u) << filled;
    // {g_tk} has the same default as {p_tk}, so zero hits also means that neither query carries
    // the token under the other name.
    EXPECT_EQ(count_of(filled, "193485963"), 0u) << filled;
  }

  struct Case {
    const char* text;
    FormatValues values;
    const char* expected;
  };
  // Covered here: unused values are ignored, the last of two values for one name wins, a caller's
  // value beats the default, and braces that don't enclose a name stay as text.
  const std::vector<Case> cases = {
      {"a={a}&b={b}", {{"a", "1"}, {"b", "2"}, {"unused", "3"}}, "a=1&b=2"},
      {"{a}", {{"a", "first"}, {"a", "last"}}, "last"},
      {"{appVersion}", {{"appVersion", "999"}}, "999"},
      // Values go in as they are: not encoded, and not filled again.
      {"x={x}", {{"x", "{g_tk} 中文 a&b=%2F"}}, "x={g_tk} 中文 a&b=%2F"},
      {"no placeholders: a}b{c", {}, "no placeholders: a}b{c"},
      {"", {}, ""},
      {"{a}{a}{a}", {{"a", "xy"}}, "xyxyxy"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runner.format(c.text, c.values), c.expected) << c.text;
  }

  // One unknown name fails the whole filling, even after a good placeholder; an empty name counts
  // as unknown.
  EXPECT_THROW(runner.format("ok={appVersion}&bad={no_such_name}"), std::logic_error);
  EXPECT_THROW(runner.format("{}"), std::logic_error);
}

TEST(GetMonthTest, YearAndMonthAsSixDigits) {
  struct Case {
    int year, month;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{2021, 1, "202101"}, {2020, 11, "202011"},
                                         {2020, 12, "202012"}, {1999, 9, "199909"}}) {
    EXPECT_EQ(AccountRunner::get_month(test::local_calendar(c.year, c.month, 15)), c.expected);
  }
  EXPECT_EQ(AccountRunner::get_month(), AccountRunner::get_month(get_now()));
}

using RequestTest = AccountRunnerTest;

TEST_F(RequestTest, ConstructionSendsNothingAndStartsEmpty) {
  test::ReplyServer server;
  AccountRunner runner(account_, common_);
  EXPECT_EQ(server.count(), 0);
  EXPECT_NE(&runner.network(), nullptr);
  EXPECT_TRUE(runner.vuserid().empty());
  EXPECT_TRUE(runner.bizcode_2_bind_role_map().empty());
  // Comparing addresses proves that the runner works on the caller's records, not on copies. Tests
  // that edit account_ after construction depend on this.
  EXPECT_EQ(&runner.cfg(), &account_);
  EXPECT_EQ(&runner.common_cfg(), &common_);
}

TEST_F(RequestTest, GetFillsTheAddress) {
  test::ReplyServer server;
  AccountRunner runner(account_, common_);
  // Mixes both sources in one address: {id} comes from the caller, {p_tk} and {appVersion} from
  // the default table.
  const Json reply = runner.get("测试", server.url() + "/q?p_tk={p_tk}&id={id}&v={appVersion}",
                                {{"id", "42"}});
  EXPECT_EQ(reply, Json::parse(R"({"ret": 0, "msg": "ok"})"));
  const httplib::Request req = server.last();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/q?p_tk=193485963&id=42&v=106");
}

TEST_F(RequestTest, PostFillsTheAddressAndSendsTheBodyUnchanged) {
  test::ReplyServer server;
  AccountRunner runner(account_, common_);
  // The body holds a placeholder and encoded characters on purpose: only the address is a
  // template, and the body must arrive byte for byte, neither filled nor encoded again.
  runner.post("测试", server.url() + "/p?g_tk={g_tk}", "a={g_tk}&b=%2F+c", {}, false);
  const httplib::Request req = server.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/p?g_tk=193485963");
  EXPECT_EQ(req.body, "a={g_tk}&b=%2F+c");
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
}

// Unlike template values, which follow the account's record at once, the cookie keeps the
// credentials the session was built with, at construction or by init_network. A renewed skey
// therefore needs init_network before the next request.
TEST_F(RequestTest, RequestsCarryTheCredentialsOfTheLastSessionBuilt) {
  test::ReplyServer server;
  AccountRunner runner(account_, common_);
  runner.get("测试", server.url() + "/c", {}, true, "; extra=1");
  std::string cookie = server.last().get_header_value("Cookie");
  EXPECT_NE(cookie.find("uin=o0123456789; skey=abc;"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; extra=1"), std::string::npos) << cookie;

  // New credentials in the record reach the wire only once the session is rebuilt.
  account_.account_info.skey = "renewed";
  runner.get("测试", server.url() + "/c");
  cookie = server.last().get_header_value("Cookie");
  EXPECT_NE(cookie.find("skey=abc;"), std::string::npos) << cookie;
  runner.init_network();
  runner.get("测试", server.url() + "/c");
  cookie = server.last().get_header_value("Cookie");
  EXPECT_NE(cookie.find("skey=renewed;"), std::string::npos) << cookie;
}

}  // namespace
}  // namespace kestrix
