/*
 * Checks, without any network traffic, how a notice becomes an HTTP request for each push service
 * and how the service's answer is judged. The building blocks come first: signatures, shortening
 * of text and header-safe titles, each against fixed expected values. The request cases then reuse
 * the same secret and instant, so the signatures proven at the start reappear inside whole
 * requests. The last table goes the other way, from a status and body to an empty string for
 * success or a reason for failure.
 */
#include "service/notify.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

namespace kestrix {
namespace {

// Expected values computed apart from the program, with OpenSSL's command line:
//   printf '1700000000000\nSECtest' | openssl dgst -sha256 -hmac 'SECtest' -binary | base64
//   printf '' | openssl dgst -sha256 -hmac "$(printf '1700000000\nSECtest')" -binary | base64
TEST(NotifySign, DingtalkAndFeishuSignaturesMatchKnownVectors) {
  // The two schemes swap roles and units: DingTalk takes milliseconds and uses the secret as the
  // HMAC key over "timestamp\nsecret", while Feishu takes seconds and uses that joined string as
  // the key over an empty message.
  EXPECT_EQ(dingtalk_sign("SECtest", 1700000000000), "aZLLrriXgn05YbwaGR7knYsLeJADjr9NwLaNNKpxh4g=");
  EXPECT_EQ(feishu_sign("SECtest", 1700000000), "G7XpBpG8NgG02fJOAhX6FRAObIljmFoxVReo8I62pEk=");
}

TEST(NotifyText, CutToLimitNeverSplitsACharacter) {
  const std::string note = "\n……（内容过长，已截断）";  // 37 bytes, 13 characters
  struct Case {
    std::string text;
    std::size_t limit;
    LimitUnit unit;
    std::string expected;
  };
  const std::string han(100, 'x');
  // The note counts towards the limit. Twenty three-byte characters make 60 bytes, so a limit of
  // 50 keeps 4 of them and yields 12 + 37 = 49 bytes. With 18 characters allowed, 18 - 13 = 5 are
  // kept. A limit of 20 bytes can't hold the note, and the cut falls back to 18 because byte 20
  // lies inside a character.
  const std::vector<Case> cases = {
      {"短文本", 9, LimitUnit::bytes, "短文本"},  // exactly at the limit: kept whole
      {"短文本", 3, LimitUnit::characters, "短文本"},
      {std::string(18, 'a') + "聚豆", 20, LimitUnit::bytes, std::string(18, 'a')},  // no room for the note
      {"聚豆余额聚豆余额聚豆余额聚豆余额聚豆余额", 50, LimitUnit::bytes, "聚豆余额" + note},  // 50-37 = 13 bytes: 4 characters
      {"聚豆余额聚豆余额聚豆余额聚豆余额聚豆余额", 18, LimitUnit::characters, "聚豆余额聚" + note},
      {han + "x", 100, LimitUnit::characters, std::string(87, 'x') + note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    const std::string cut = cut_to_limit(c.text, c.limit, c.unit);
    EXPECT_EQ(cut, c.expected);
  }
  // Never above the limit, whatever the cut point.
  const std::string text(3000, 'a');
  // At 6006 bytes this exceeds every limit tried below, so each pass has to cut. Only an upper
  // bound is checked, since backing up to a character boundary may leave the result shorter.
  const std::string mixed = text + std::string("聚豆") + text;
  for (std::size_t limit = 2990; limit < 3010; ++limit) {
    EXPECT_LE(cut_to_limit(mixed, limit, LimitUnit::bytes).size(), limit);
  }
}

TEST(NotifyText, NtfyTitleIsAsciiOrAnEncodedWord) {
  EXPECT_EQ(ascii_header_title("kestrix ok"), "kestrix ok");
  // printf '运行' | base64
  EXPECT_EQ(ascii_header_title("运行"), "=?UTF-8?B?6L+Q6KGM?=");
  // Line breaks are ASCII, yet they must be encoded too: sent raw, they would end the header
  // early. `rfind` with position 0 acts as a starts-with test, so only the prefix is checked here.
  EXPECT_EQ(ascii_header_title("a\r\nb").rfind("=?UTF-8?B?", 0), 0u);
}

// Sets nothing but the kind, so every other field keeps its default and each case below shows
// exactly the settings it relies on.
NotifyChannelConfig channel(const std::string& kind) {
  NotifyChannelConfig c;
  c.kind = kind;
  return c;
}

TEST(NotifyRequest, EachKindBuildsItsServicesRequest) {
  const Notice notice{"标题", "正文", "**正文**"};
  // The empty third field means there is no Markdown version, which makes DingTalk send its plain
  // text form instead.
  const Notice plain{"标题", "正文", ""};
  const std::int64_t now = 1700000000000;

  NotifyChannelConfig serverchan = channel("serverchan");
  serverchan.sendkey = "SCT123";
  http::Request r = channel_request(serverchan, notice, now, 5);
  EXPECT_EQ(r.url, "https://sctapi.ftqq.com/SCT123.send");
  EXPECT_EQ(r.body, "title=%E6%A0%87%E9%A2%98&desp=%2A%2A%E6%AD%A3%E6%96%87%2A%2A");
  EXPECT_FALSE(r.follow_redirects);
  EXPECT_EQ(r.total_timeout_seconds, 5);

  NotifyChannelConfig pushplus = channel("pushplus");
  pushplus.token = "tk";
  // The trailing slash is deliberate: the joined URL must not contain a double one.
  pushplus.api_base = "https://pp.example/";
  pushplus.topic = "grp";
  r = channel_request(pushplus, notice, now, 5);
  EXPECT_EQ(r.url, "https://pp.example/send");
  EXPECT_EQ(Json::parse(r.body),
            Json::parse(R"({"token":"tk","title":"标题","content":"**正文**","template":"markdown","topic":"grp"})"));

  NotifyChannelConfig ding = channel("dingtalk");
  // This address already has a query, so the timestamp and signature must be appended with "&".
  // The Base64 padding "=" has to arrive as %3D.
  ding.url = "https://oapi.example/robot/send?access_token=abc";
  ding.secret = "SECtest";
  r = channel_request(ding, plain, now, 5);
  EXPECT_EQ(r.url, "https://oapi.example/robot/send?access_token=abc&timestamp=1700000000000"
                   "&sign=aZLLrriXgn05YbwaGR7knYsLeJADjr9NwLaNNKpxh4g%3D");
  EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"msgtype":"text","text":{"content":"标题\n\n正文"}})"));
  r = channel_request(ding, notice, now, 5);
  EXPECT_EQ(Json::parse(r.body)["markdown"], Json::parse(R"({"title":"标题","text":"**正文**"})"));

  NotifyChannelConfig feishu = channel("feishu");
  feishu.url = "https://open.example/hook/x";
  feishu.secret = "SECtest";
  // `now` is in milliseconds, but Feishu gets 1700000000000 / 1000 = 1700000000, as a string in
  // the body beside the signature. The plain text is sent even though the notice has Markdown.
  r = channel_request(feishu, notice, now, 5);
  EXPECT_EQ(Json::parse(r.body),
            Json::parse(R"({"timestamp":"1700000000","sign":"G7XpBpG8NgG02fJOAhX6FRAObIljmFoxVReo8I62pEk=",)"
                        R"("msg_type":"text","content":{"text":"标题\n\n正文"}})"));

  NotifyChannelConfig telegram = channel("telegram");
  telegram.bot_token = "1:AA";
  telegram.chat_id = "42";
  r = channel_request(telegram, notice, now, 5);
  EXPECT_EQ(r.url, "https://api.telegram.org/bot1:AA/sendMessage");
  EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"chat_id":"42","text":"标题\n\n正文"})"));

  NotifyChannelConfig gotify = channel("gotify");
  gotify.url = "https://g.example/";
  gotify.token = "AppTk";
  r = channel_request(gotify, notice, now, 5);
  EXPECT_EQ(r.url, "https://g.example/message");
  // Reads the last header, so adding another one after the key would break this check.
  EXPECT_EQ(r.headers.back(), (std::pair<std::string, std::string>{"X-Gotify-Key", "AppTk"}));
  EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"title":"标题","message":"正文","priority":5})"));

  NotifyChannelConfig ntfy = channel("ntfy");
  ntfy.url = "https://ntfy.example/topic";
  ntfy.token = "tk_1";
  r = channel_request(ntfy, notice, now, 5);
  EXPECT_EQ(r.body, "正文");
  // The whole list is compared, order included. The body carries only the text, so the title
  // travels as a header and needs the encoded form.
  EXPECT_EQ(r.headers, (http::Headers{{"Content-Type", "text/plain; charset=utf-8"},
                                      {"Title", "=?UTF-8?B?5qCH6aKY?="},
                                      {"Authorization", "Bearer tk_1"}}));
}

TEST(NotifyAnswer, EachServiceSaysFailureItsOwnWay) {
  struct Case {
    const char* kind;
    long status;
    const char* body;
    const char* expected;  // "" for success, else a part of the reason
  };
  // HTTP 200 alone doesn't prove success: a service can report an error code inside the body, and
  // the code that means success is 0 for some and 200 for others. Feishu has two accepted answer
  // shapes. A body that isn't JSON, or an ntfy answer without an id, fails with just the HTTP
  // status as its reason.
  const std::vector<Case> cases = {
      {"webhook", 204, "", ""},
      {"webhook", 500, "", "HTTP 500"},
      {"serverchan", 200, R"({"code":0,"message":""})", ""},
      {"serverchan", 200, R"({"code":40001,"message":"bad pushtoken"})", "错误码 40001：bad pushtoken"},
      {"pushplus", 200, R"({"code":200,"msg":"请求成功"})", ""},
      {"pushplus", 200, R"({"code":903,"msg":"无效的用户token"})", "903：无效的用户token"},
      {"dingtalk", 200, R"({"errcode":0,"errmsg":"ok"})", ""},
      {"dingtalk", 200, R"({"errcode":310000,"errmsg":"sign not match"})", "310000：sign not match"},
      {"wecom", 200, R"({"errcode":93000,"errmsg":"invalid webhook url"})", "93000"},
      {"wecom", 200, "<html>", "HTTP 200"},
      {"feishu", 200, R"({"code":0,"msg":"success"})", ""},
      {"feishu", 200, R"({"StatusCode":0,"StatusMessage":"success"})", ""},
      {"feishu", 200, R"({"code":19021,"msg":"sign match fail"})", "19021：sign match fail"},
      {"telegram", 200, R"({"ok":true,"result":{}})", ""},
      {"telegram", 401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})", "HTTP 401，错误码 401：Unauthorized"},
      {"bark", 200, R"({"code":200,"message":"success"})", ""},
      {"bark", 400, R"({"code":400,"message":"failed to get device token"})", "failed to get device token"},
      {"gotify", 200, R"({"id":7})", ""},
      {"gotify", 401, R"({"error":"Unauthorized","errorCode":401,"errorDescription":"you need a token"})", "you need a token"},
      {"ntfy", 200, R"({"id":"abc"})", ""},
      {"ntfy", 200, R"({"event":"open"})", "HTTP 200"},
      {"ntfy", 403, R"({"code":40301,"http":403,"error":"forbidden"})", "40301：forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.body);
    http::Response response;
    response.status = c.status;
    response.body = c.body;
    const std::string problem = channel_answer_problem(c.kind, response);
    // Success needs its own exact comparison: searching for an empty string finds it in any text,
    // so the check below would pass even when a problem was reported.
    if (*c.expected == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace kestrix
