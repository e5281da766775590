// The push services that receive the program's run summary, on the pages host, each checking a
// request as the real service does (method, content type, the members it requires, its key or
// token, DingTalk's and Feishu's signature) and answering with that service's own success or
// error body. The journal keeps each request as received, which is how tests read them.
//
//   POST /notify/serverchan/<sendkey>.send        form title, desp          {"code": 0, ...}
//   POST /notify/pushplus/send                    JSON token, title, content {"code": 200, ...}
//   POST /notify/dingtalk/robot/send?access_token=  JSON msgtype text|markdown {"errcode": 0, ...}
//   POST /notify/wecom/webhook/send?key=           JSON msgtype text|markdown {"errcode": 0, ...}
//   POST /notify/feishu/open-apis/bot/v2/hook/<token>  JSON msg_type text     {"code": 0, ...}
//   POST /notify/telegram/bot<token>/sendMessage   JSON chat_id, text        {"ok": true, ...}
//   POST /notify/bark/<device key>                 JSON title, body          {"code": 200, ...}
//   POST /notify/gotify/message                    X-Gotify-Key, JSON message {"id": n, ...}
//   POST /notify/ntfy/<topic>                      text body, Title header   {"id": "...", ...}
//
// A key, token, device key or topic that starts with "bad" is one the service doesn't know: the
// receiver answers its error for that. A DingTalk access token or Feishu hook token that starts
// with "signed" belongs to a bot with a signing secret, kNotifySignSecret: its requests must
// carry a correct sign whose timestamp is within an hour of now. An ntfy topic that starts with
// "private" needs "Authorization: Bearer <token>" with a token that doesn't start with "bad".
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "hosts.h"
#include "query.h"
#include "services.h"

namespace kestrix::sim {

namespace {

// The signing secret of the "signed" DingTalk and Feishu bots.
constexpr const char* kNotifySignSecret = "SECkestrix-test-sign-secret";

// Base64 takes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
// terminating NUL, hence the + 1. A 32-byte digest gives 4 * (34 / 3) = 44 characters in a buffer
// of 45, and the resize drops the NUL.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Returns the decoded bytes, or "" when the text isn't valid base64. EVP_DecodeBlock yields 3
// bytes for 4 characters and counts padding as zero bytes, so these are cut off by counting the
// trailing '='. For "QQ==" it reports 3 bytes, the padding is 2, and the result is the single byte
// "A".
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  out.resize(static_cast<std::size_t>(n));
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  // The minimum keeps the unsigned subtraction from wrapping when the text has more '=' than there
  // are decoded bytes.
  out.resize(out.size() - std::min(out.size(), padding));
  return out;
}

// Returns the raw 32 digest bytes, not hex; sign_problem() turns them into base64. Key or message
// may be empty, as in Feishu's form, which signs an empty message. An empty input is passed as a
// pointer to a dummy byte with length 0, so that OpenSSL doesn't get a null pointer, which it may
// treat differently from an empty key.
std::string hmac_sha256(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const unsigned char nothing = 0;
  HMAC(EVP_sha256(), key.empty() ? &nothing : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()),
       message.empty() ? &nothing : reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
       &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Uses the wall clock, not a steady one, because the result is compared with timestamps made by
// the sender. Callers divide by 1000 where a service counts in seconds.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text
// isn't scanned.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Refuses with the service's own error body; the journal gets `reason`.
[[noreturn]] void refuse(json body, int status, const std::string& reason) {
  // Throwing leaves the handler at once, so the checks in the receivers need no return after
  // refuse(), and code below a check may rely on it having passed.
  throw Rejection(Reply::json_reply(std::move(body), status), reason);
}

// The JSON object of a request that must send one; refuses with `error_body` otherwise.
json json_body(Exchange& ex, const json& error_body, int status = 200) {
  // Compares just the beginning, so parameters such as "; charset=utf-8" after the type are
  // accepted. A missing header fails here too.
  if (ex.header("Content-Type").rfind("application/json", 0) != 0) {
    refuse(error_body, status, "expected Content-Type application/json, got \"" + ex.header("Content-Type") + "\"");
  }
  // With exceptions turned off, malformed text parses to a discarded value. That isn't an object,
  // so bad syntax and a wrong top-level type end in the same refusal.
  json body = json::parse(ex.req.body, nullptr, false);
  if (!body.is_object()) refuse(error_body, status, "the body is not a JSON object");
  return body;
}

// True for a non-empty string member. contains() is false when body isn't an object, so callers
// may pass a nested value of any type. It also has to come first, since operator[] on a const json
// needs the key to exist.
bool text_member(const json& body, const char* name) {
  return body.contains(name) && body[name].is_string() && !body[name].get<std::string>().empty();
}

// The part of the path after `prefix`.
std::string path_rest(const Exchange& ex, const std::string& prefix) { return ex.req.path.substr(prefix.size()); }

// Takes the key from the path and the message from a form body. Form errors are reported before an
// unknown sendkey, so a request with both faults gets the form's error.
Reply serverchan(Exchange& ex) {
  const std::string rest = path_rest(ex, "/notify/serverchan/");
  // The suffix is 5 characters, so a rest of 5 or fewer leaves no key. "abc.send" has 8 characters
  // and gives the sendkey "abc".
  if (rest.size() <= 5 || rest.substr(rest.size() - 5) != ".send") {
    refuse({{"code", 40001}, {"message", "bad pushtoken"}, {"data", nullptr}}, 200, "serverchan: no <sendkey>.send");
  }
  const std::string sendkey = rest.substr(0, rest.size() - 5);
  if (ex.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    refuse({{"code", 40001}, {"message", "bad content type"}}, 200, "serverchan: expected a form");
  }
  const Pairs form = split_pairs(ex.req.body);
  const std::string title = form_decode(find_value(form, "title").value_or(""));
  if (title.empty()) refuse({{"code", 20001}, {"message", "title is required"}}, 200, "serverchan: no title");
  // size() counts bytes, and a common Chinese character takes 3 in UTF-8: 32 of them make 96 bytes
  // and just pass. An ASCII title may therefore have up to 96 characters.
  if (title.size() > 32 * 3) refuse({{"code", 20001}, {"message", "title too long"}}, 200, "serverchan: title too long");
  // desp is optional, as a missing one counts as empty. The limit applies to the decoded text, in
  // bytes, so percent-encoding doesn't use it up.
  if (form_decode(find_value(form, "desp").value_or("")).size() > 32 * 1024) {
    refuse({{"code", 20001}, {"message", "desp too long"}}, 200, "serverchan: desp over 32 KB");
  }
  if (starts_with(sendkey, "bad")) {
    refuse({{"code", 40001}, {"message", "bad pushtoken"}, {"data", nullptr}}, 200, "serverchan: unknown sendkey");
  }
  return Reply::json_reply({{"code", 0},
                            {"message", ""},
                            {"data", {{"pushid", "1"}, {"readkey", "SCTabc"}, {"error", "SUCCESS"}, {"errno", 0}}}});
}

// Requires token and content but not title. The "bad" prefix is looked at last, so a malformed
// message is reported even when its token is unknown as well.
Reply pushplus(Exchange& ex) {
  const json body = json_body(ex, {{"code", 400}, {"msg", "请求参数格式错误"}, {"data", nullptr}});
  if (!text_member(body, "token")) refuse({{"code", 903}, {"msg", "无效的用户token"}, {"data", nullptr}}, 200, "pushplus: no token");
  if (!text_member(body, "content")) refuse({{"code", 400}, {"msg", "内容不能为空"}, {"data", nullptr}}, 200, "pushplus: no content");
  // template may be left out, but when present it must be one of the four names; a value that
  // isn't a string becomes "" and is refused.
  if (body.contains("template")) {
    const std::string t = body["template"].is_string() ? body["template"].get<std::string>() : "";
    if (t != "html" && t != "txt" && t != "json" && t != "markdown") {
      refuse({{"code", 400}, {"msg", "模板类型错误"}, {"data", nullptr}}, 200, "pushplus: unknown template " + t);
    }
  }
  if (starts_with(body["token"].get<std::string>(), "bad")) {
    refuse({{"code", 903}, {"msg", "无效的用户token"}, {"data", nullptr}}, 200, "pushplus: unknown token");
  }
  return Reply::json_reply({{"code", 200}, {"msg", "请求成功"}, {"data", "a1b2c3d4"}, {"count", nullptr}});
}

// DingTalk's and Feishu's check of a signed request: the timestamp within an hour of now and the
// sign as computed from it. "" when right, else what is wrong.
std::string sign_problem(const std::string& timestamp_text, const std::string& sign, bool milliseconds) {
  // dingtalk() and feishu() share this check; milliseconds selects DingTalk's time unit and key
  // order, false selects Feishu's.
  if (timestamp_text.empty() || sign.empty()) return "timestamp and sign are required";
  char* end = nullptr;
  const long long timestamp = std::strtoll(timestamp_text.c_str(), &end, 10);
  // The whole text has to be a number: strtoll stops at the first other character, so "17a" leaves
  // end on the 'a' and is refused.
  if (end == timestamp_text.c_str() || *end != '\0') return "timestamp is not a number";
  // Now and the allowed distance must be in the sender's unit. The hour is 3,600,000 in
  // milliseconds or 3,600 in seconds, counts in both directions, and a difference of exactly one
  // hour still passes.
  const long long now = milliseconds ? now_ms() : now_ms() / 1000;
  const long long hour = milliseconds ? 3600LL * 1000 : 3600LL;
  if (std::llabs(now - timestamp) > hour) return "timestamp is not within one hour of now";
  // The two services use the same text differently. DingTalk's key is the secret and its message
  // is timestamp, newline, secret; Feishu uses that whole text as the key and signs an empty
  // message. The timestamp goes in as received, not reformatted from the parsed number, so it
  // matches the characters the sender signed.
  const std::string expected =
      milliseconds ? base64(hmac_sha256(kNotifySignSecret, timestamp_text + "\n" + kNotifySignSecret))
                   : base64(hmac_sha256(timestamp_text + "\n" + kNotifySignSecret, ""));
  return sign == expected ? "" : "sign does not match";
}

// Checks run in a fixed order: token present, JSON body, message shape, token known, signature.
// The first failure decides the error, so a signed bot's malformed message is refused for its
// shape before its signature is looked at.
Reply dingtalk(Exchange& ex) {
  const std::string token = form_decode(find_value(ex.query, "access_token").value_or(""));
  if (token.empty()) refuse({{"errcode", 300001}, {"errmsg", "token is not exist"}}, 200, "dingtalk: no access_token");
  const json error = {{"errcode", 40035}, {"errmsg", "缺少参数 json"}};
  const json body = json_body(ex, error);
  const std::string msgtype = body.value("msgtype", "");
  // Stays false for a msgtype other than text or markdown, so unknown types and incomplete
  // messages share one refusal. Text needs text.content; markdown needs both markdown.title and
  // markdown.text.
  bool usable = false;
  if (msgtype == "text") usable = body.contains("text") && text_member(body["text"], "content");
  if (msgtype == "markdown") {
    usable = body.contains("markdown") && text_member(body["markdown"], "title") && text_member(body["markdown"], "text");
  }
  if (!usable) refuse({{"errcode", 40035}, {"errmsg", "缺少参数 " + msgtype}}, 200, "dingtalk: bad message of type " + msgtype);
  if (starts_with(token, "bad")) refuse({{"errcode", 300001}, {"errmsg", "token is not exist"}}, 200, "dingtalk: unknown token");
  if (starts_with(token, "signed")) {
    // The sign is base64 in a query string, where '+', '/' and '=' arrive percent-encoded, so it
    // is decoded before the comparison. The timestamp is plain digits and is used as it stands.
    const std::string problem =
        sign_problem(find_value(ex.query, "timestamp").value_or(""),
                     form_decode(find_value(ex.query, "sign").value_or("")), true);
    if (!problem.empty()) {
      refuse({{"errcode", 310000}, {"errmsg", "sign not match, more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]"}},
             200, "dingtalk: " + problem);
    }
  }
  return Reply::json_reply({{"errcode", 0}, {"errmsg", "ok"}});
}

// The key is checked before the body here, so an unknown key is reported even when the message is
// malformed.
Reply wecom(Exchange& ex) {
  const std::string key = form_decode(find_value(ex.query, "key").value_or(""));
  if (key.empty() || starts_with(key, "bad")) {
    refuse({{"errcode", 93000}, {"errmsg", "invalid webhook url, hint: [1] from ip: 127.0.0.1"}}, 200, "wecom: unknown key");
  }
  const json body = json_body(ex, {{"errcode", 40008}, {"errmsg", "invalid message type"}});
  const std::string msgtype = body.value("msgtype", "");
  if (msgtype != "text" && msgtype != "markdown") {
    refuse({{"errcode", 40008}, {"errmsg", "invalid message type"}}, 200, "wecom: msgtype " + msgtype);
  }
  // msgtype is "text" or "markdown" by now and is also the name of the member that holds the
  // content.
  if (!body.contains(msgtype) || !text_member(body[msgtype], "content")) {
    refuse({{"errcode", 44004}, {"errmsg", "empty content"}}, 200, "wecom: no content");
  }
  // Limits are in UTF-8 bytes, not characters: at 3 bytes for a Chinese character, 2048 allows 682
  // of them and 4096 allows 1365.
  const std::size_t limit = msgtype == "markdown" ? 4096 : 2048;
  if (body[msgtype]["content"].get<std::string>().size() > limit) {
    refuse({{"errcode", 40058}, {"errmsg", "content exceed max length"}}, 200, "wecom: content too long");
  }
  return Reply::json_reply({{"errcode", 0}, {"errmsg", "ok"}});
}

// A body that isn't a JSON object is answered with status 400, while the later refusals use 200
// and put the error in the code member. The body is parsed before the hook token is checked.
Reply feishu(Exchange& ex) {
  const std::string token = path_rest(ex, "/notify/feishu/open-apis/bot/v2/hook/");
  const json body = json_body(ex, {{"code", 9499}, {"msg", "Bad Request"}, {"data", json::object()}}, 400);
  if (starts_with(token, "bad") || token.empty()) {
    refuse({{"code", 19001}, {"msg", "param invalid: incoming webhook access token invalid"}, {"data", json::object()}},
           200, "feishu: unknown hook token");
  }
  if (body.value("msg_type", "") != "text" || !body.contains("content") || !text_member(body["content"], "text")) {
    refuse({{"code", 19002}, {"msg", "params error, msg_type need"}, {"data", json::object()}}, 200,
           "feishu: expected msg_type text with content.text");
  }
  if (starts_with(token, "signed")) {
    // Unlike DingTalk, the timestamp and sign are members of the JSON body, so neither needs
    // decoding. Both must be strings: a timestamp sent as a number is taken as missing and refused
    // by sign_problem().
    const std::string timestamp = body.contains("timestamp") && body["timestamp"].is_string()
                                      ? body["timestamp"].get<std::string>()
                                      : "";
    const std::string problem = sign_problem(timestamp, text_member(body, "sign") ? body["sign"].get<std::string>() : "", false);
    if (!problem.empty()) {
      refuse({{"code", 19021},
              {"msg", "sign match fail or timestamp is not within one hour from current time"},
              {"data", json::object()}},
             200, "feishu: " + problem);
    }
  }
  return Reply::json_reply({{"code", 0}, {"msg", "success"}, {"data", json::object()}});
}

// Unlike most receivers here, this one's refusals carry matching HTTP statuses: 401 for the token,
// 404 for the method, 400 for the message.
Reply telegram(Exchange& ex) {
  const std::string rest = path_rest(ex, "/notify/telegram/bot");
  // Splits the rest of the path at the first slash: "12:ab/sendMessage" gives the token "12:ab"
  // and the method "sendMessage". Without a slash the whole rest is the token and the method is
  // empty, which ends in the 404 below.
  const std::size_t slash = rest.find('/');
  const std::string token = rest.substr(0, slash);
  const std::string method = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (token.empty() || starts_with(token, "bad")) {
    refuse({{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}}, 401, "telegram: unknown bot token");
  }
  if (method != "sendMessage") {
    refuse({{"ok", false}, {"error_code", 404}, {"description", "Not Found"}}, 404, "telegram: method " + method);
  }
  const json body = json_body(ex, {{"ok", false}, {"error_code", 400}, {"description", "Bad Request: message text is empty"}}, 400);
  // A chat may be named by a string or by an integer, and the reply echoes it in the type it was
  // sent.
  const bool chat = body.contains("chat_id") && (body["chat_id"].is_string() || body["chat_id"].is_number_integer());
  if (!chat) refuse({{"ok", false}, {"error_code", 400}, {"description", "Bad Request: chat not found"}}, 400, "telegram: no chat_id");
  if (!text_member(body, "text")) {
    refuse({{"ok", false}, {"error_code", 400}, {"description", "Bad Request: message text is empty"}}, 400, "telegram: no text");
  }
  std::size_t characters = 0;
  // Counts characters instead of bytes: UTF-8 continuation bytes have the form 10xxxxxx, so
  // masking with 0xC0 gives 0x80 and they add nothing. "é" is the bytes C3 A9 and counts as one.
  // 4096 Chinese characters pass although they take 12,288 bytes.
  for (const char c : body["text"].get<std::string>()) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters > 4096) {
    refuse({{"ok", false}, {"error_code", 400}, {"description", "Bad Request: message is too long"}}, 400, "telegram: text too long");
  }
  return Reply::json_reply({{"ok", true},
                            {"result", {{"message_id", 1}, {"chat", {{"id", body["chat_id"]}}}, {"text", body["text"]}}}});
}

// The device key is the last path segment, so a further slash makes it unknown. The body member is
// required; a title isn't checked.
Reply bark(Exchange& ex) {
  const std::string device_key = path_rest(ex, "/notify/bark/");
  if (device_key.empty() || device_key.find('/') != std::string::npos || starts_with(device_key, "bad")) {
    refuse({{"code", 400},
            {"message", "failed to get device token: failed to get [" + device_key + "] device token from database"},
            {"timestamp", now_ms() / 1000}},
           400, "bark: unknown device key");
  }
  const json body = json_body(ex, {{"code", 400}, {"message", "request bind failed"}, {"timestamp", now_ms() / 1000}}, 400);
  if (!text_member(body, "body")) {
    refuse({{"code", 400}, {"message", "push failed: body is empty"}, {"timestamp", now_ms() / 1000}}, 400, "bark: no body");
  }
  // Measured in bytes, on the body member alone. Its refusal has status 500, where the others here
  // use 400.
  if (body["body"].get<std::string>().size() > 4096) {
    refuse({{"code", 500}, {"message", "push failed: payload too large"}, {"timestamp", now_ms() / 1000}}, 500, "bark: body too long");
  }
  return Reply::json_reply({{"code", 200}, {"message", "success"}, {"timestamp", now_ms() / 1000}});
}

// The application token comes in a header and is checked before the body is parsed, so a wrong
// token gives 401 whatever was sent.
Reply gotify(Exchange& ex) {
  const std::string key = ex.header("X-Gotify-Key");
  if (key.empty() || starts_with(key, "bad")) {
    refuse({{"error", "Unauthorized"},
            {"errorCode", 401},
            {"errorDescription", "you need to provide a valid access token or user credentials to access this api"}},
           401, "gotify: unknown application token");
  }
  const json body = json_body(ex, {{"error", "Bad Request"}, {"errorCode", 400}, {"errorDescription", "invalid body"}}, 400);
  if (!text_member(body, "message")) {
    refuse({{"error", "Bad Request"}, {"errorCode", 400}, {"errorDescription", "Field 'message' is required"}}, 400,
           "gotify: no message");
  }
  // priority may be missing and is then answered as 0, but a present one must be an integer; "5"
  // in quotes or 5.5 is refused.
  if (body.contains("priority") && !body["priority"].is_number_integer()) {
    refuse({{"error", "Bad Request"}, {"errorCode", 400}, {"errorDescription", "Field 'priority' must be a number"}}, 400,
           "gotify: priority not a number");
  }
  return Reply::json_reply({{"id", 1},
                            {"appid", 1},
                            {"message", body["message"]},
                            {"title", body.value("title", "")},
                            {"priority", body.value("priority", 0)},
                            {"date", "2026-01-01T00:00:00Z"}});
}

// The text of a header that may be an RFC 2047 encoded-word "=?UTF-8?B?...?=".
std::string decoded_header(const std::string& value) {
  // The prefix is 10 characters and the suffix 2, so a size above 12 means there is some base64
  // between them. "=?UTF-8?B?QQ==?=" has 16 characters; the 4 from position 10 are "QQ==", which
  // decode to "A". Values in another form are returned unchanged.
  if (value.rfind("=?UTF-8?B?", 0) == 0 && value.size() > 12 && value.substr(value.size() - 2) == "?=") {
    return unbase64(value.substr(10, value.size() - 12));
  }
  return value;
}

// The message is the raw request body, with its details in headers. Topic and authorization are
// checked first, then the title, then the body.
Reply ntfy(Exchange& ex) {
  const std::string topic = path_rest(ex, "/notify/ntfy/");
  if (topic.empty() || topic.find('/') != std::string::npos) {
    refuse({{"code", 40401}, {"http", 404}, {"error", "page not found"}}, 404, "ntfy: no topic");
  }
  const std::string authorization = ex.header("Authorization");
  // The order of the conditions matters: substr(7) is reached just when "Bearer " was found at the
  // start, so the header has at least 7 characters. On a shorter one, such as a missing header, it
  // would throw.
  if (starts_with(topic, "bad") || (starts_with(topic, "private") && (authorization.rfind("Bearer ", 0) != 0 ||
                                                                       starts_with(authorization.substr(7), "bad")))) {
    refuse({{"code", 40301}, {"http", 403}, {"error", "forbidden"}, {"link", "https://ntfy.sh/docs/publish/#authentication"}},
           403, "ntfy: topic not allowed");
  }
  const std::string title = ex.header("Title");
  for (const char c : title) {
    // The cast is needed where char is signed, as bytes from 0x80 up would be negative there and
    // pass. A title with such characters has to be sent as an encoded-word, which decoded_header()
    // turns back into text for the reply.
    if (static_cast<unsigned char>(c) >= 0x80) {
      refuse({{"code", 40000}, {"http", 400}, {"error", "invalid request: Title header is not ASCII"}}, 400,
             "ntfy: a Title header with bytes outside ASCII");
    }
  }
  if (ex.req.body.empty()) refuse({{"code", 40000}, {"http", 400}, {"error", "empty message"}}, 400, "ntfy: empty body");
  return Reply::json_reply({{"id", "hwQ2YpKdmg"},
                            {"time", now_ms() / 1000},
                            {"event", "message"},
                            {"topic", topic},
                            {"message", ex.req.body},
                            {"title", decoded_header(title)}});
}

}  // namespace

// Receivers whose key, token or topic is part of the path are registered by prefix, the others by
// exact path. The prefix handlers cut the same string off with path_rest(), so a prefix changed
// here must be changed in its handler too, or the key would be read from the wrong position.
// Telegram's ends in "bot" without a slash because the token follows directly.
void register_notify_receivers(Router& router) {
  const std::string host(kPagesSetting);
  router.add_prefix(host, "POST", "/notify/serverchan/", serverchan);
  router.add(host, "POST", "/notify/pushplus/send", pushplus);
  router.add(host, "POST", "/notify/dingtalk/robot/send", dingtalk);
  router.add(host, "POST", "/notify/wecom/webhook/send", wecom);
  router.add_prefix(host, "POST", "/notify/feishu/open-apis/bot/v2/hook/", feishu);
  router.add_prefix(host, "POST", "/notify/telegram/bot", telegram);
  router.add_prefix(host, "POST", "/notify/bark/", bark);
  router.add(host, "POST", "/notify/gotify/message", gotify);
  router.add_prefix(host, "POST", "/notify/ntfy/", ntfy);
}

}  // namespace kestrix::sim
