// The request layer against an in-process HTTP server on loopback: what goes on the wire, the
// retry rule, the success rule, and the log lines.
#include "service/network.h"
#include "service/reply.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/deployment.h"
#include "core/json.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/reply_server.h"

namespace kestrix {
namespace {

using Clock = std::chrono::steady_clock;

// ---- the success rule and the integer reading --------------------------------------------------

TEST(SuccessRule, Verdicts) {
  // The verdict looks first at sys_code inside data, then at ret, then at code, and stops at the
  // first one present; 0 means success, and so does having none of them. sys_code counts only when
  // data is an object: with a list or a string there, ret or code decides. Values are read as
  // integers first, so false and 0.9 both become 0.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"ret": "0", "data": {"sys_code": -1}})", false},  // sys_code overrides ret
      {R"({"ret": -1, "data": {"sys_code": 0}})", true},
      {R"({"ret": 1, "code": 0})", false},  // code is not consulted when ret is present
      {R"({"ret": 0, "code": 1})", true},
      {R"({"code": "0"})", true},
      {R"({"code": 5})", false},
      {R"({"msg": "ok"})", true},  // none of the members
      {R"({})", true},
      {R"({"data": {"sys_code": "2"}})", false},
      {R"({"ret": 0, "data": [{"sys_code": 1}]})", true},  // data not an object: ret alone
      {R"({"code": 1, "data": "sys_code"})", false},
      {R"({"ret": " 0 ", "data": {"other": 1}})", true},
      {R"({"ret": false})", true},
      {R"({"ret": 0.9})", true},
      {R"([{"ret": 1}])", true},  // not an object: nothing to judge
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_success(Json::parse(text)), expected) << text;
}

// A member that is present but unreadable is not treated as absent: "ret": null does not fall
// through to code or to success, and a ret of 0 does not rescue a reply whose sys_code is a list.
TEST(SuccessRule, UnreadableMembersAreErrors) {
  for (const char* text : {R"({"ret": null})", R"({"ret": "1.5"})", R"({"code": {}})",
                           R"({"ret": 0, "data": {"sys_code": []}})", R"({"code": "ok"})"}) {
    EXPECT_THROW(is_success(Json::parse(text)), ReplyError) << text;
  }
}

// What the observer is told of a shown reply: claimed, already claimed (by the message's
// wording), refused with the deciding code; a reply that is no JSON is a failed step.
TEST(StepOutcomes, ResultCodeMessageAndKind) {
  // A claimed reply is told with code and message empty. Otherwise code is the deciding number as
  // text, and the message may come from msg, message, errmsg or flowRet's sMsg; the row with an
  // empty msg shows that a blank one is passed over.
  struct Case {
    const char* body;
    StepResult result;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"ret": 0, "msg": "ok"})", StepResult::claimed, "", ""},
      {R"({"ret": "600", "msg": "您今天已经签到过了"})", StepResult::already_claimed, "600", "您今天已经签到过了"},
      {R"({"ret": "-1010", "msg": "今天已经领取过该任务的奖励了"})", StepResult::already_claimed, "-1010", "今天已经领取过该任务的奖励了"},
      {R"({"ret": "600", "msg": "", "flowRet": {"iRet": "600", "sMsg": "您本周已经领取过该礼包了"}})", StepResult::already_claimed, "600", "您本周已经领取过该礼包了"},
      {R"({"code": 10002, "message": "礼包已领取"})", StepResult::already_claimed, "10002", "礼包已领取"},
      {R"({"ret": -1, "msg": "活动已结束"})", StepResult::refused, "-1", "活动已结束"},
      {R"({"ret": 0, "data": {"sys_code": -5}})", StepResult::refused, "-5", ""},
      {R"({"ret": -903, "errmsg": "您已经领取过了哦~"})", StepResult::already_claimed, "-903", "您已经领取过了哦~"},
      // A negation turns it round: the step was refused, not already done.
      {R"({"ret": -2, "msg": "您还没有领取过新手礼包"})", StepResult::refused, "-2", "您还没有领取过新手礼包"},
      {R"({"ret": -3, "msg": "今日未签到过，无法补签"})", StepResult::refused, "-3", "今日未签到过，无法补签"},
  };
  std::vector<StepOutcome> told;
  // The observer stays set until it is replaced and holds told by reference, which is why the test
  // ends by unsetting it.
  set_step_observer([&](const StepOutcome& o) { told.push_back(o); });
  for (const Case& c : cases) {
    http::Response res;
    res.status = 200;
    res.body = c.body;
    // One vector serves every row, so it is emptied before each call to let the count below show
    // exactly one report.
    told.clear();
    Network::process_result("1.1 步骤", res, true);
    ASSERT_EQ(told.size(), 1u) << c.body;
    EXPECT_EQ(told[0].label, "1.1 步骤");
    EXPECT_EQ(told[0].result, c.result) << c.body;
    EXPECT_EQ(told[0].code, c.code) << c.body;
    EXPECT_EQ(told[0].message, c.message) << c.body;
  }
  // Not shown: not told. No JSON: told as failed before the error.
  told.clear();
  http::Response quiet;
  quiet.status = 200;
  // This reply is a refusal, so the silence below comes from the false passed to process_result
  // and not from the verdict.
  quiet.body = R"({"ret": -1})";
  Network::process_result("查询", quiet, false);
  EXPECT_TRUE(told.empty());
  http::Response html;
  html.status = 502;
  html.body = "<html>bad gateway</html>";
  EXPECT_THROW(Network::process_result("2.2 签到", html, true), ReplyError);
  // The exception alone would not show this: the observer must have been told before ReplyError
  // left process_result.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].result, StepResult::failed);
  set_step_observer(nullptr);
}

// Numbers with a fraction are cut towards zero, so 2.7 gives 2 and -2.7 gives -2. Strings may have
// a sign and blanks around them. Values beyond 64 bits stop at the nearest limit:
// 18446744073709551615 gives INT64_MAX, where a plain conversion would wrap round to -1.
TEST(ReadInt, AcceptedValues) {
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {"0", 0},
      {"-7", -7},
      {"2.7", 2},
      {"-2.7", -2},
      {"true", 1},
      {"false", 0},
      {R"(" -3 ")", -3},
      {R"("+5")", 5},
      {R"("\t12\n")", 12},
      {R"("-0")", 0},
      {"18446744073709551615", INT64_MAX},
      {"1e30", INT64_MAX},
      {R"("99999999999999999999")", INT64_MAX},
      {R"("-99999999999999999999")", INT64_MIN},
      {R"("-9223372036854775808")", INT64_MIN},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_int(Json::parse(text)), expected) << text;
}

// Strings are held to a stricter form than numbers: the whole text must be one decimal integer.
// The number 2.7 is accepted, but the string "1.5" is not, nor are an exponent, a hex prefix, a
// second sign or a blank inside.
TEST(ReadInt, RejectedValues) {
  for (const char* text : {"null", "{}", "[]", "[0]", R"("1.5")", R"("")", R"("  ")", R"("abc")",
                           R"("1 2")", R"("0x10")", R"("- 3")", R"("+-3")", R"("3e2")"}) {
    EXPECT_THROW(read_int(Json::parse(text)), ReplyError) << text;
  }
}

// ---- text form ---------------------------------------------------------------------------------

TEST(PrettyJson, OneLineWithBlanksAfterSeparatorsThenFormDecoded) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"b": 1, "a": [1, 2.5, true, null], "c": {}, "d": []})",
       R"({"b": 1, "a": [1, 2.5, true, null], "c": {}, "d": []})"},
      {R"({"msg":"中文 ok","q":"say \"hi\"\\\n"})", R"({"msg": "中文 ok", "q": "say \"hi\"\\\n"})"},
      {R"({"a":"x+y%20z","b":"%E4%B8%AD%e6%96%87"})", R"({"a": "x y z", "b": "中文"})"},
      {R"({"bad":"%FF!"})", "{\"bad\": \"\xEF\xBF\xBD!\"}"},
      {R"("plain")", R"("plain")"},
      // Keys and values that need escaping, beside plain ones; DEL stays as it is.
      {R"({"k\"ey":"a\u0001b\tc)" "\x7f" R"(","键":"v","p":["s",{"\\":"\/"}]})",
       "{\"k\\\"ey\": \"a\\u0001b\\tc\x7f\", \"键\": \"v\", \"p\": [\"s\", {\"\\\\\": \"/\"}]}"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Network::pretty_json(Json::parse(text)), expected) << text;
  // A value made in the program, not read, may hold broken UTF-8: it is shown replaced.
  const Json made = {{"k", std::string("a\xFF\xE4\xB8")}, {"中", "文"}};
  EXPECT_EQ(Network::pretty_json(made), "{\"k\": \"a\xEF\xBF\xBD\xEF\xBF\xBD\", \"中\": \"文\"}");
}

// A body that parses to no usable reply is a ReplyError, never another failure: a number beyond
// a double's range, a body cut short, and nesting deeper than any reply so that logging it can't exhaust the stack.
TEST(ProcessResult, UnusableBodiesAreReplyErrors) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string nested_65 = std::string(65, '[') + std::string(65, ']');
  for (const std::string& body : {std::string(R"({"ret": 0, "data": 1e999})"), std::string("-1e400"), deep,
                                  nested_65, R"({"ret": 0, "a": )" + nested_65 + "}", std::string(R"({"ret": 0)")}) {
    http::Response res;
    res.status = 200;
    res.body = body;
    EXPECT_THROW(Network::process_result("ctx", res, false), ReplyError) << body.substr(0, 80);
  }
  http::Response res;
  res.status = 200;
  res.body = R"({"ret": 0, "a": )" + std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_EQ(Network::process_result("ctx", res, false)["ret"], 0);
}

// A result code that can't be read as an integer names the request it came in answer to, and the
// reply is logged before the error leaves.
TEST(ProcessResult, UnreadableResultCodeNamesTheRequest) {
  test::LogCapture log;
  for (const char* body : {R"({"ret": null})", R"({"code": [1]})", R"({"ret": 0, "data": {"sys_code": "0.5"}})"}) {
    http::Response res;
    res.status = 200;
    res.body = body;
    try {
      Network::process_result("2.2 签到", res, true);
      ADD_FAILURE() << body;
    } catch (const ReplyError& e) {
      // rfind with position 0 matches only at the start, so this checks the beginning of the
      // message.
      EXPECT_EQ(std::string(e.what()).rfind("2.2 签到：not an integer: ", 0), 0u) << e.what();
    }
  }
  // One error entry for each of the three bodies: a code that can't be read counts as a failure in
  // the log too.
  EXPECT_EQ(log.lines_at(log::Level::error).size(), 3u);
}

// ---- retry rule --------------------------------------------------------------------------------

class LoggedTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines_at(log::Level level) const { return log_.lines_at(level); }
  std::vector<std::string> all_lines() const { return log_.lines(); }
  // The first line of each error entry (a time-out entry continues with the failure's details).
  std::vector<std::string> error_heads() const {
    std::vector<std::string> out;
    // Without a line break find gives npos, and substr then keeps the whole line.
    for (const auto& line : lines_at(log::Level::error)) out.push_back(line.substr(0, line.find('\n')));
    return out;
  }

  // A member, so capturing begins before SetUp and each test sees only its own lines.
  test::LogCapture log_;
};

using TryRequest = LoggedTest;

// The wait is in seconds and may be a fraction, so 0.3 is 300 milliseconds.
RetryConfig retry(std::int64_t attempts, double wait) {
  RetryConfig cfg;
  cfg.max_retry_count = attempts;
  cfg.retry_wait_time = wait;
  return cfg;
}

TEST_F(TryRequest, EveryAttemptTimedOutWithNoWaitAfterTheLast) {
  int calls = 0;
  const auto start = Clock::now();
  // Running out of attempts is reported by an empty result, not by an exception. The lambda spells
  // out its return type because its body only throws, and the type would otherwise be deduced as
  // void.
  const auto res = Network::try_request(
      [&]() -> http::Response {
        ++calls;
        throw http::TimeoutError("Operation timed out after 300 milliseconds");
      },
      retry(3, 0.3));
  // Two waits of 0.3 s take at least 600 ms, and a third would bring the total to 900. The upper
  // bound of 850 leaves 250 ms of slack for a slow machine and still catches the extra wait.
  const auto elapsed = Clock::now() - start;
  EXPECT_FALSE(res.has_value());
  EXPECT_EQ(calls, 3);
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));  // two waits
  EXPECT_LT(elapsed, std::chrono::milliseconds(850));  // not a third
  EXPECT_EQ(error_heads(), (std::vector<std::string>{"1/3: request timeout, wait 0.3s",
                                                     "2/3: request timeout, wait 0.3s",
                                                     "3/3: request timeout, wait 0.3s",
                                                     "重试3次后仍失败"}));
  // The failure's own text follows on a later line of the entry, which error_heads cuts off, so
  // the full entry is searched.
  EXPECT_NE(lines_at(log::Level::error)[0].find("Operation timed out after 300 milliseconds"), std::string::npos);
}

TEST_F(TryRequest, ResponseAfterATimeoutIsReturned) {
  int calls = 0;
  const auto res = Network::try_request(
      [&] {
        // Fails on the first call only, so the second attempt gets through and the third is not
        // used.
        if (++calls == 1) throw http::TimeoutError("slow");
        http::Response r;
        r.status = 200;
        r.body = "{}";
        return r;
      },
      retry(3, 0));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "{}");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(error_heads(), std::vector<std::string>{"1/3: request timeout, wait 0s"});  // no ".0"
}

// Only a time-out is repeated. A refused connection leaves try_request at once as the exception it
// was, with no retry line in the log.
TEST_F(TryRequest, OtherTransportFailuresAreNotRetried) {
  int calls = 0;
  EXPECT_THROW(Network::try_request(
                   [&]() -> http::Response {
                     ++calls;
                     throw http::TransportError("Connection refused");
                   },
                   retry(3, 0)),
               http::TransportError);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(error_heads().empty());
}

// ---- through the wire ------------------------------------------------------------------------

// What the server saw of one request.
struct Seen {
  std::string method;
  // The path and query as they came over the wire, with percent codes not decoded.
  std::string target;
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// One loopback server serves the whole suite. Its handlers run on the server's own threads and
// outlive any one test, so what they share with the tests is static, and the reply settings and
// seen_ are guarded by mutex_. A test chooses the reply with serve(), sends through network_ and
// then reads seen().
class NetworkTest : public LoggedTest {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(routes); }
  static void TearDownTestSuite() {
    // Handlers of /slow may still be waiting at the gate after their clients gave up. They must be
    // let go first, or stopping the server would wait for them.
    slow_.open();
    server_.reset();
  }
  void SetUp() override {
    std::lock_guard lock(mutex_);
    // The server is shared, so requests and reply settings of the test before have to be cleared
    // here.
    seen_.clear();
    reply_status_ = 200;
    reply_type_ = "application/json";
    reply_body_ = R"({"ret": 0, "msg": "ok"})";
    cfg_.http_timeout = 5;
    cfg_.retry = retry(3, 0.1);
  }

  static void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.target, req.headers, req.body});
  }
  static void answer(const httplib::Request& req, httplib::Response& res) {
    // record takes mutex_ and lets it go before the next line takes it again. Calling it under the
    // lock would deadlock, since std::mutex can't be locked twice by one thread.
    record(req);
    std::lock_guard lock(mutex_);
    res.status = reply_status_;
    res.set_content(reply_body_, reply_type_);
  }
  static void routes(httplib::Server& server) {
    server.Get("/reply", answer);
    server.Post("/reply", answer);
    server.Get("/moved", [](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Sends the client on to /reply, so a followed redirect is recorded as two requests.
      res.set_redirect("/reply?from=moved");
    });
    server.Post("/slow", [](const httplib::Request& req, httplib::Response& res) {
      // Recorded before the wait, so that attempts which time out are still counted.
      record(req);
      // mutex_ is not held here, so a test can call seen() while the request hangs.
      slow_.wait();
      res.set_content("{}", "application/json");
    });
  }

  // The reply stays in force until the next serve() or SetUp, so repeated requests get the same
  // one.
  void serve(int status, std::string body, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    reply_status_ = status;
    reply_body_ = std::move(body);
    reply_type_ = std::move(type);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the test can read it while server threads go on recording.
    return seen_;
  }
  static std::string url(const std::string& path) { return server_->url(path); }

  static constexpr const char* kSkey = "@Sk3yValue";
  CommonConfig cfg_;
  // cfg_ is declared first because network_ is built from it. Tests change cfg_ after that and
  // expect the next request to follow, so network_ has to read it at the time of the request
  // instead of keeping the values it started with.
  Network network_{"dev-123", "o0012345", kSkey, cfg_};

  static inline std::unique_ptr<test::LoopbackServer> server_;
  static inline std::mutex mutex_;
  static inline test::HandlerGate slow_;
  static inline std::vector<Seen> seen_;
  static inline int reply_status_ = 200;
  static inline std::string reply_type_;
  static inline std::string reply_body_;
};

TEST_F(NetworkTest, GetSendsTheAppHeadersAndCookies) {
  // The name is given raw and k already encoded. Blanks and non-ASCII bytes are encoded on the way
  // out, but existing percent codes are left alone: %E4 must not turn into %25E4.
  network_.get("查询", url("/reply?name=中 文&k=%E4%B8%AD"));
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  const Seen& req = requests[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/reply?name=%E4%B8%AD%20%E6%96%87&k=%E4%B8%AD");
  EXPECT_EQ(req.header("User-Agent"),
            "TencentDaojucheng=v4.1.6.0&appSource=android&appVersion=106&ch=10003&sDeviceID=dev-123"
            "&firmwareVersion=9&phoneBrand=Xiaomi&phoneVersion=MIX+2&displayMetrics=1080 * 2030"
            "&cpu=AArch64 Processor rev 1 (aarch64)&net=wifi&sVersionName=v4.1.6.0 Mobile "
            "GameHelper_1006/2103050005");
  EXPECT_EQ(req.header("Charset"), "UTF-8");
  EXPECT_EQ(req.header("Referer"), "https://" + deployment().daoju_site_host + "/index.shtml");
  EXPECT_EQ(req.header("Connection"), "Keep-Alive");
  EXPECT_EQ(req.header("Accept-Encoding"), "gzip");
  EXPECT_EQ(req.header("Cookie"), "djc_appSource=android; djc_appVersion=106; acctype=; uin=o0012345; skey=@Sk3yValue;");
  // A GET has no body, so no content type goes with it; the form type is sent by post.
  EXPECT_EQ(req.header("Content-Type"), "<none>");

  std::vector<std::string> names;
  // The order of the headers is checked on the client's list, because the server's map does not
  // keep the order in which they arrived.
  for (const auto& [name, value] : network_.base_headers()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"User-Agent", "Charset", "Referer", "Connection", "Accept-Encoding", "Cookie"}));
}

TEST_F(NetworkTest, PostSendsTheFormUnchangedWithExtraCookiesAppended) {
  // The body is already form-encoded, so it must arrive byte for byte, with its "+", its percent
  // codes and the empty b.
  const std::string body = "a=1&sRoleName=%E4%B8%AD+x&b=";
  // The extra cookies are appended as they are. The base ends with ";" and the extra text starts
  // with one, which gives the ";;" expected below.
  network_.post("提交", url("/reply"), body, true, "; vqq_vuserid=42");
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("Cookie"),
            "djc_appSource=android; djc_appVersion=106; acctype=; uin=o0012345; skey=@Sk3yValue;; vqq_vuserid=42");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

TEST_F(NetworkTest, PostLogsItsBodyMaskedBeforeTheReplyAndNeverTheSkey) {
  serve(200, R"({"ret": "0", "sMsg": "done"})");
  // Masking goes by the whole field name: skey and token lose their values, while xskey, which
  // only ends in skey, keeps its own. The last token has no "=" and so nothing to mask.
  const Json reply = network_.post("2.2 签到", url("/reply"),
                                   "skey=@Sk3yValue&iFlowId=96939&token=tok987&xskey=keep&token", true);
  EXPECT_EQ(reply["sMsg"], "done");
  // The server still gets the real values; only the logged copy is masked.
  EXPECT_EQ(seen().at(0).body, "skey=@Sk3yValue&iFlowId=96939&token=tok987&xskey=keep&token");
  const auto lines = all_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "skey=******&iFlowId=96939&token=******&xskey=keep&token");
  EXPECT_EQ(lines[1], "2.2 签到\t{\"ret\": \"0\", \"sMsg\": \"done\"}");
  // The body goes out at debug level. The reply was asked to be shown and succeeded, so its line
  // is at info.
  EXPECT_EQ(lines_at(log::Level::debug).size(), 1u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(kSkey), std::string::npos) << line;
    EXPECT_EQ(line.find("tok987"), std::string::npos) << line;
  }
}

// The verdict sets the level only for a reply that is to be shown: info for success, error for a
// refusal. With print_res false both go to debug.
TEST_F(NetworkTest, ReplyLineLevelFollowsTheVerdictAndPrintRes) {
  struct Case {
    const char* body;
    bool print_res;
    log::Level level;
  };
  const std::vector<Case> cases = {
      {R"({"ret": 0})", true, log::Level::info},
      {R"({"ret": 7, "msg": "no"})", true, log::Level::error},
      {R"({"ret": 7, "msg": "no"})", false, log::Level::debug},
      {R"({"ret": 0})", false, log::Level::debug},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so the entry of the row before is dropped to keep the count at
    // one.
    log_.clear();
    serve(200, c.body);
    network_.get("ctx", url("/reply"), c.print_res);
    const auto entries = log_.entries();
    // A GET has no body to log, so the reply line is the only entry.
    ASSERT_EQ(entries.size(), 1u) << c.body;
    EXPECT_EQ(entries[0].level, c.level) << c.body << " print_res=" << c.print_res;
    EXPECT_EQ(entries[0].text, std::string("ctx\t") + Network::pretty_json(Json::parse(c.body)));
  }
}

// Decoding is for the reader of the log alone. The caller gets "a+b%20c" as it was sent, while the
// line shows "a b c". The expected text is a raw string, where \t would not be read, so it holds a
// real tab.
TEST_F(NetworkTest, LogLineDecodesWhileTheReplyKeepsItsValues) {
  serve(200, R"({"ret": 0, "msg": "a+b%20c", "name": "%E5%A5%B6"})");
  const Json reply = network_.get("领取", url("/reply"));
  EXPECT_EQ(reply["msg"], "a+b%20c");
  EXPECT_EQ(reply["name"], "%E5%A5%B6");
  EXPECT_EQ(lines_at(log::Level::info), std::vector<std::string>{R"(领取	{"ret": 0, "msg": "a b c", "name": "奶"})"});
}

// The HTTP status does not enter the verdict when the body is JSON: a 500 with ret 0 is a success
// and is logged at info.
TEST_F(NetworkTest, ErrorStatusWithJsonIsJudgedNormally) {
  serve(500, R"({"ret": 0, "msg": "fine"})");
  EXPECT_EQ(network_.get("ctx", url("/reply"))["msg"], "fine");
  EXPECT_EQ(lines_at(log::Level::info).size(), 1u);
}

TEST_F(NetworkTest, NonJsonBodyIsAnErrorNamingStatusAndBodyStart) {
  // The 500 blanks make the body longer than the 400 characters allowed for the message below,
  // which shows that only its start is quoted.
  serve(500, "<html><body>Internal Server Error</body></html>" + std::string(500, ' '), "text/html");
  try {
    network_.get("ctx", url("/reply"));
    FAIL() << "no error";
  } catch (const ReplyError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("500"), std::string::npos) << message;
    EXPECT_NE(message.find("<html><body>Internal Server Error"), std::string::npos) << message;
    EXPECT_LT(message.size(), 400u);
  }
  // The reply is not logged in this case; status and body travel in the exception.
  EXPECT_TRUE(all_lines().empty());
}

// The literals are split because b and c are hex digits and would be taken into the escape before
// them. The lone FF and the unfinished pair E4 B8 each turn into one replacement character, so the
// pair does not give two.
TEST_F(NetworkTest, BadUtf8IsReplacedNotRejected) {
  serve(200, "{\"ret\": 0, \"msg\": \"a\xFF" "b\xE4\xB8" "c\"}");
  EXPECT_EQ(network_.get("ctx", url("/reply"))["msg"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

TEST_F(NetworkTest, GzipReplyAndRedirect) {
  std::string big = R"({"ret": 0, "list": [)";
  for (int i = 0; i < 200; ++i) big += (i ? ", " : "") + std::to_string(i);
  serve(200, big + "]}");
  // All 200 numbers arriving shows that the redirect was followed and the compressed body unpacked
  // before parsing.
  EXPECT_EQ(network_.get("ctx", url("/moved"))["list"].size(), 200u);
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/reply?from=moved");
  EXPECT_EQ(requests[1].header("Accept-Encoding"), "gzip");  // so the server compressed the list
}

TEST_F(NetworkTest, NoAttemptsSendsNothingAndFails) {
  cfg_.retry.max_retry_count = 0;
  // The counters run for the whole process, so only the difference from here means anything.
  const auto before = http::stats();
  // With no attempt made, try_request has no response to give, and get turns that into the same
  // error as a run of time-outs.
  EXPECT_THROW(network_.get("ctx", url("/reply")), http::TimeoutError);
  EXPECT_EQ(http::stats().requests, before.requests);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(error_heads(), std::vector<std::string>{"重试0次后仍失败"});
}

TEST_F(NetworkTest, TimedOutAttemptsAreRepeatedThenFail) {
  // The gate of /slow is still shut, so each attempt runs into this limit of 0.3 s.
  cfg_.http_timeout = 0.3;
  cfg_.retry = retry(2, 0.5);
  EXPECT_THROW(network_.post("ctx", url("/slow"), "skey=x&a=1"), http::TimeoutError);
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_EQ(error_heads(), (std::vector<std::string>{"1/2: request timeout, wait 0.5s",
                                                     "2/2: request timeout, wait 0.5s",
                                                     "重试2次后仍失败"}));
  // The masked body is logged once for the request, not again for the second attempt.
  EXPECT_EQ(lines_at(log::Level::debug), std::vector<std::string>{"skey=******&a=1"});
}

// Checks through a real socket what the TryRequest test checks with a thrown error: a refusal is
// not a time-out and is not repeated.
TEST_F(NetworkTest, RefusedConnectionIsTriedOnce) {
  const auto before = http::stats();
  try {
    network_.get("ctx", "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/reply");
    FAIL() << "no error";
  } catch (const http::TimeoutError&) {
    FAIL() << "refusal taken for a time-out";
  } catch (const http::TransportError&) {
  }
  // The attempt counts as a request although no server received it, so the difference of one
  // proves a single try.
  EXPECT_EQ(http::stats().requests - before.requests, 1u);
  EXPECT_TRUE(error_heads().empty());
}

// Every failure of a request, and every reply member that can't be read afterwards, begins with
// the step's label and the host it went to, so that the top-level report says where the run
// stopped.
TEST_F(NetworkTest, FailuresNameTheStepAndItsHost) {
  const std::string host = url_host(url("/reply"));
  ASSERT_EQ(host.rfind("127.0.0.1:", 0), 0u) << host;
  const std::string refused_host = "127.0.0.1:" + std::to_string(test::unused_loopback_port());
  cfg_.http_timeout = 0.3;
  // A single attempt without a wait keeps the time-out case short.
  cfg_.retry = retry(1, 0);
  // run is called in the loop below, so the requests go out in the order of the table and each row
  // sets its own reply first. Only the start of the message is compared, since the rest may be the
  // transport's own wording.
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string prefix;
  };
  // The last two rows fail after the request has ended, in reply_member and reply_int. Those are
  // given just the reply, the label and a path, so the host must have been remembered under the
  // label. For "modRet.jData" the error names modRet, the first part of the path that is missing.
  const std::vector<Case> cases = {
      {"refused connection", [&] { network_.get("1.1 拒绝", "http://" + refused_host + "/reply"); },
       "1.1 拒绝（" + refused_host + "）："},
      {"every attempt timed out", [&] { network_.post("1.2 超时", url("/slow"), "a=1"); }, "1.2 超时（" + host + "）："},
      {"not JSON", [&] { serve(200, "<html></html>", "text/html"); network_.get("1.3 网页", url("/reply")); },
       "1.3 网页（" + host + "）："},
      {"unreadable result code", [&] { serve(200, R"({"ret": "abc"})"); network_.get("1.4 结果", url("/reply")); },
       "1.4 结果（" + host + "）："},
      {"member missing", [&] {
         serve(200, R"({"ret": 0})");
         reply_member(network_.get("1.5 成员", url("/reply")), "1.5 成员", "modRet.jData");
       }, "1.5 成员（" + host + "）：回复中缺少 modRet"},
      {"member not an integer", [&] {
         serve(200, R"({"ret": 0, "data": {"n": "abc"}})");
         reply_int(network_.get("1.6 整数", url("/reply")), "1.6 整数", "data.n");
       }, "1.6 整数（" + host + "）：回复中的 data.n 应为整数，实际为 \"abc\""},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      // Records the failure and goes on, so one silent row does not hide the others.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << c.what << ": " << e.what();
    }
  }
  // A label that never went out is named alone.
  EXPECT_EQ(step_name("未发送的步骤"), "未发送的步骤");
}

// The port stays when the URL gives one, and the host also ends at "?" when there is no path. User
// name and password before "@" are dropped, which keeps them out of the messages that quote the
// host.
TEST(UrlHost, HostWithItsPort) {
  EXPECT_EQ(url_host("https://amsact.localhost:8443/ams/ame/amesvr?a=b"), "amsact.localhost:8443");
  EXPECT_EQ(url_host("https://djcapp.localhost?x=1"), "djcapp.localhost");
  EXPECT_EQ(url_host("http://user:pw@127.0.0.1:1/"), "127.0.0.1:1");
}

TEST(NetworkReuse, TwentyRequestsOpenOneConnection) {
  // The connection stays open between requests however slowly this test runs.
  const test::ReplyServer server(R"({"ret": 0})", "application/json", 1);
  CommonConfig cfg;
  const Network network("dev", "o1", "sk", cfg);
  const auto before = http::stats();
  for (int i = 0; i < 20; ++i) network.get("ctx", server.url("/"), false);
  const auto after = http::stats();
  EXPECT_EQ(after.requests - before.requests, 20u);
  EXPECT_EQ(after.connections_opened - before.connections_opened, 1u);
}

}  // namespace
}  // namespace kestrix
