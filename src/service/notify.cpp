/*
 * Delivers one notice through all configured channels and reports how each went. send_notice()
 * takes the channels one by one; send_by() either mails the notice or builds a request with
 * channel_request(), performs it and lets channel_answer_problem() judge the answer by that
 * service's own rule. Along this path an empty string means success and other text is the reason
 * for failure. A Redactor per channel collects the secret values and the final URL before anything
 * is sent, and the reason passes through it before it is logged or returned.
 */
#include "service/notify.h"

#include <chrono>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/json.h"
#include "core/log.h"
#include "core/mail_client.h"
#include "core/redact.h"
#include "core/text.h"

namespace kestrix {

namespace {

// The services' own limits on the message text.
constexpr std::size_t kDingtalkLimit = 20000;     // bytes of text or markdown content
constexpr std::size_t kWecomMarkdownLimit = 4096;  // bytes of markdown content
constexpr std::size_t kWecomTextLimit = 2048;      // bytes of text content
constexpr std::size_t kFeishuLimit = 18000;        // bytes; the whole request may be 20 KB
constexpr std::size_t kTelegramLimit = 4096;       // characters after entities parsing
constexpr std::size_t kServerchanLimit = 32768;    // bytes of desp
constexpr std::size_t kPushplusLimit = 20000;      // bytes of content
constexpr std::size_t kBarkLimit = 4000;           // bytes of body (an APNs payload is 4 KB)
constexpr std::size_t kGotifyLimit = 20000;        // bytes; gotify keeps any size, clients don't
constexpr std::size_t kNtfyLimit = 4096;           // bytes; more becomes an attachment

// Its length counts against the limit: 37 bytes, or 13 characters.
constexpr const char* kCutNote = "\n……（内容过长，已截断）";

// Lets a configured address end in slashes without doubling them when a path is appended: "base/"
// and "/send" give "base/send".
std::string trim_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Bad UTF-8 in a notice is replaced; the default handler would throw and the notice would not go
// out.
std::string dump(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

http::Request json_post(const std::string& url, const Json& body) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = dump(body);
  return request;
}

// "title\n\ntext" for services that take one text only.
std::string titled(const Notice& notice, const std::string& text) {
  return notice.title + "\n\n" + text;
}

// Returns a reference into the notice, valid as long as the notice is.
const std::string& markdown_or_text(const Notice& notice) {
  return notice.markdown.empty() ? notice.text : notice.markdown;
}

// Expects the query to be encoded already. An address that has a '?' gets "&", another gets "?".
std::string with_query(const std::string& url, const std::string& query) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

std::size_t utf8_characters(std::string_view text) {
  std::size_t count = 0;
  // Steps by the length of the sequence at each position, so the count is of code points, not
  // bytes. The loop relies on that length being at least 1.
  for (std::size_t at = 0; at < text.size(); at += utf8_sequence_at(text, at).length) ++count;
  return count;
}

// The first `limit` characters of the text.
std::string_view utf8_prefix_characters(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) at += utf8_sequence_at(text, at).length;
  return text.substr(0, at);
}

// A member of a reply as a number, whether the service sent a number or a decimal text.
std::optional<std::int64_t> number_member(const Json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(name);
  if (it == body.end()) return std::nullopt;
  // True for signed and unsigned integers. A number with a fraction falls through and counts as
  // absent.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    try {
      std::size_t used = 0;
      const std::int64_t value = std::stoll(it->get<std::string>(), &used);
      // stoll() stops quietly at the first character it can't use, so the whole text must have
      // been consumed: "200" is a number, "200x" isn't. Its exceptions for text without digits or
      // out of range also end as "no number".
      if (used == it->get<std::string>().size()) return value;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// A missing member and a null both give "". Other values that aren't strings are shown as JSON, so
// an error code 400 reads "400".
std::string text_member(const Json& body, const char* name) {
  if (!body.is_object()) return "";
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// "<code> <message>" of a reply, or the HTTP status when the reply says nothing.
std::string reason(const http::Response& response, const std::string& code, const std::string& message) {
  // The status is put first in all cases, so the result can't be empty and be taken for success.
  // Status 200 with code "7" and message "m" gives "HTTP 200，错误码 7：m".
  std::string out = fmt::format("HTTP {}", response.status);
  if (!code.empty()) out += fmt::format("，错误码 {}", code);
  if (!message.empty()) out += fmt::format("：{}", message);
  return out;
}

// The answer of a service that says success by a code member equal to `ok_value`.
std::string code_answer(const http::Response& response, const Json& body, const char* code_name,
                        std::int64_t ok_value, const char* message_name) {
  const auto code = number_member(body, code_name);
  // Needs both HTTP 200 and the expected code. An answer without a readable code, such as an HTML
  // page, is a failure even with status 200.
  if (response.status == 200 && code && *code == ok_value) return "";
  // A code that isn't an integer is shown as the service sent it.
  return reason(response, code ? std::to_string(*code) : text_member(body, code_name),
                text_member(body, message_name));
}

// Sends the plain text without cutting it; the markdown form isn't used.
void send_mail(const NotifyChannelConfig& channel, const Notice& notice, double timeout_seconds) {
  mail::Mail message;
  message.server_url = channel.smtp_url;
  message.user = channel.smtp_user;
  message.password = channel.smtp_password;
  message.from = channel.mail_from;
  message.to = channel.mail_to;
  message.subject = notice.title;
  message.text = notice.text;
  message.timeout_seconds = timeout_seconds;
  mail::send(message);
}

// Uses the wall clock, because the signatures built from this value carry a timestamp that the
// service compares with its own time.
std::int64_t now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sends by one channel; "" when the service took the message, else why not (may hold secrets:
// the caller masks them).
std::string send_by(const NotifyChannelConfig& channel, const Notice& notice, double timeout_seconds,
                    Redactor& redactor) {
  // Mail has no HTTP answer to judge, so a failure has to arrive as an exception, which
  // send_notice() catches.
  if (channel.kind == "mail") {
    send_mail(channel, notice, timeout_seconds);
    return "";
  }
  const http::Request request = channel_request(channel, notice, now_milliseconds(), timeout_seconds);
  // The finished URL can hold a key in its path or a fresh signature. It is added before the
  // request is performed, so an exception that quotes the URL is masked as well.
  redactor.add(request.url);
  return channel_answer_problem(channel.kind, http::perform(request));
}

}  // namespace

std::string webhook_body(const std::string& title, const std::string& text) {
  Json body = Json::object();
  body["title"] = title;
  body["text"] = text;
  return dump(body);
}

// The secret is both the HMAC key and the second line of the signed text. The timestamp must be
// the one sent in the query, or the service computes another signature.
std::string dingtalk_sign(const std::string& secret, std::int64_t timestamp_ms) {
  return encode_base64(hmac_sha256(secret, fmt::format("{}\n{}", timestamp_ms, secret)));
}

// Here the timestamp and secret form the key and the message is empty, unlike dingtalk_sign(), and
// the time is in seconds.
std::string feishu_sign(const std::string& secret, std::int64_t timestamp_s) {
  return encode_base64(hmac_sha256(fmt::format("{}\n{}", timestamp_s, secret), ""));
}

std::string ascii_header_title(const std::string& title) {
  bool plain = true;
  // Control characters fail this test too, so a title with a line break is encoded and can't split
  // the header. Non-ASCII bytes fail whether char is signed or not.
  for (const char c : title) plain = plain && c >= 0x20 && c < 0x7f;
  if (plain) return title;
  // An encoded word as mail headers use it: "好" becomes "=?UTF-8?B?5aW9?=". The text is made valid
  // UTF-8 first, since the word declares that charset.
  return "=?UTF-8?B?" + encode_base64(valid_utf8(title)) + "?=";
}

// Measures, cuts and returns in the given unit, and the result with its note stays within the
// limit. At 32 characters a title of 40 keeps its first 19 and gets the 13 of the note.
std::string cut_to_limit(const std::string& text, std::size_t limit, LimitUnit unit) {
  const auto size = [unit](std::string_view t) { return unit == LimitUnit::bytes ? t.size() : utf8_characters(t); };
  if (size(text) <= limit) return text;
  const std::size_t note = size(kCutNote);
  // No room for the note and any text, so the text is cut without it.
  if (limit <= note) {
    return std::string(unit == LimitUnit::bytes ? utf8_prefix(text, limit) : utf8_prefix_characters(text, limit));
  }
  const std::string_view kept =
      unit == LimitUnit::bytes ? utf8_prefix(text, limit - note) : utf8_prefix_characters(text, limit - note);
  return std::string(kept) + kCutNote;
}

// Sends nothing and reads no clock: the time comes in as `now_ms`, so equal arguments give an
// equal request. Mail isn't handled here and ends in the exception.
http::Request channel_request(const NotifyChannelConfig& channel, const Notice& notice, std::int64_t now_ms,
                              double timeout_seconds) {
  const std::string& kind = channel.kind;
  const bool markdown = !notice.markdown.empty();
  http::Request request;
  if (kind == "webhook") {
    // Called for the method, URL and headers; its placeholder body is replaced on the next line.
    request = json_post(channel.url, Json::object());
    request.body = webhook_body(notice.title, notice.text);
  } else if (kind == "serverchan") {
    const std::string base = trim_trailing_slash(channel.api_base.empty() ? "https://sctapi.ftqq.com" : channel.api_base);
    request.method = "POST";
    request.url = fmt::format("{}/{}.send", base, channel.sendkey);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    // The limits apply to the text before encoding. Cutting afterwards would count the escapes and
    // could split one.
    request.body = "title=" + http::form_encode(cut_to_limit(notice.title, 32, LimitUnit::characters)) +
                   "&desp=" + http::form_encode(cut_to_limit(markdown_or_text(notice), kServerchanLimit, LimitUnit::bytes));
  } else if (kind == "pushplus") {
    const std::string base = trim_trailing_slash(channel.api_base.empty() ? "https://www.pushplus.plus" : channel.api_base);
    Json body = Json::object();
    body["token"] = channel.token;
    body["title"] = notice.title;
    body["content"] = cut_to_limit(markdown_or_text(notice), kPushplusLimit, LimitUnit::bytes);
    // Must agree with the choice in markdown_or_text(), which depends on the same emptiness test.
    body["template"] = markdown ? "markdown" : "txt";
    if (!channel.topic.empty()) body["topic"] = channel.topic;
    request = json_post(base + "/send", body);
  } else if (kind == "dingtalk") {
    Json body = Json::object();
    if (markdown) {
      body["msgtype"] = "markdown";
      body["markdown"] = {{"title", notice.title},
                          {"text", cut_to_limit(notice.markdown, kDingtalkLimit, LimitUnit::bytes)}};
    } else {
      body["msgtype"] = "text";
      // The text form has no title field, so the title becomes the first line and counts against
      // the limit. The markdown form above sends it separately.
      body["text"] = {{"content", cut_to_limit(titled(notice, notice.text), kDingtalkLimit, LimitUnit::bytes)}};
    }
    std::string url = channel.url;
    if (!channel.secret.empty()) {
      url = with_query(url, fmt::format("timestamp={}&sign={}", now_ms,
                                        http::percent_encode(dingtalk_sign(channel.secret, now_ms))));
    }
    request = json_post(url, body);
  } else if (kind == "wecom") {
    Json body = Json::object();
    if (markdown) {
      body["msgtype"] = "markdown";
      // Just the markdown goes out here, without notice.title.
      body["markdown"] = {{"content", cut_to_limit(notice.markdown, kWecomMarkdownLimit, LimitUnit::bytes)}};
    } else {
      body["msgtype"] = "text";
      body["text"] = {{"content", cut_to_limit(titled(notice, notice.text), kWecomTextLimit, LimitUnit::bytes)}};
    }
    request = json_post(channel.url, body);
  } else if (kind == "feishu") {
    Json body = Json::object();
    if (!channel.secret.empty()) {
      // The same whole second goes into the body and the signature: 1500 ms gives 1 in both.
      const std::int64_t seconds = now_ms / 1000;
      body["timestamp"] = std::to_string(seconds);
      body["sign"] = feishu_sign(channel.secret, seconds);
    }
    body["msg_type"] = "text";
    body["content"] = {{"text", cut_to_limit(titled(notice, notice.text), kFeishuLimit, LimitUnit::bytes)}};
    request = json_post(channel.url, body);
  } else if (kind == "telegram") {
    const std::string base = trim_trailing_slash(channel.api_base.empty() ? "https://api.telegram.org" : channel.api_base);
    Json body = Json::object();
    body["chat_id"] = channel.chat_id;
    // Sent without a parse mode, so Telegram shows the text literally and markup characters need
    // no escaping.
    body["text"] = cut_to_limit(titled(notice, notice.text), kTelegramLimit, LimitUnit::characters);
    request = json_post(fmt::format("{}/bot{}/sendMessage", base, channel.bot_token), body);
  } else if (kind == "bark") {
    Json body = Json::object();
    body["title"] = notice.title;
    body["body"] = cut_to_limit(notice.text, kBarkLimit, LimitUnit::bytes);
    request = json_post(trim_trailing_slash(channel.url), body);
  } else if (kind == "gotify") {
    Json body = Json::object();
    body["title"] = notice.title;
    body["message"] = cut_to_limit(notice.text, kGotifyLimit, LimitUnit::bytes);
    body["priority"] = channel.priority;
    request = json_post(trim_trailing_slash(channel.url) + "/message", body);
    // Added after json_post(), whose result replaces the whole request including its headers.
    request.headers.emplace_back("X-Gotify-Key", channel.token);
  } else if (kind == "ntfy") {
    request.method = "POST";
    request.url = trim_trailing_slash(channel.url);
    // The body is the bare message, not JSON, so the title travels in a header and has to be
    // ASCII.
    request.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Title", ascii_header_title(notice.title)}};
    if (!channel.token.empty()) request.headers.emplace_back("Authorization", "Bearer " + channel.token);
    request.body = cut_to_limit(notice.text, kNtfyLimit, LimitUnit::bytes);
  } else {
    throw std::invalid_argument("no request for a channel of kind " + kind);
  }
  // Set after the branches, because most of them assign a new request and would lose these values.
  request.timeout_seconds = timeout_seconds;
  request.total_timeout_seconds = timeout_seconds;
  // A redirect could lead the summary anywhere, past the check of the address.
  request.follow_redirects = false;
  return request;
}

std::string channel_answer_problem(const std::string& kind, const http::Response& response) {
  // Parsing without exceptions: a body that isn't JSON gives a discarded value, which is no
  // object. The helpers then find no members, and the reason is reduced to the HTTP status.
  const Json body = Json::parse(response.body, nullptr, false);
  if (kind == "webhook") {
    // A webhook has no agreed answer format, so any 2xx status counts and the body is ignored.
    return response.status >= 200 && response.status < 300 ? "" : reason(response, "", "");
  }
  if (kind == "serverchan") return code_answer(response, body, "code", 0, "message");
  if (kind == "pushplus") return code_answer(response, body, "code", 200, "msg");
  if (kind == "dingtalk" || kind == "wecom") return code_answer(response, body, "errcode", 0, "errmsg");
  if (kind == "feishu") {
    // Newer answers carry "code"/"msg", older ones "StatusCode"/"StatusMessage".
    if (number_member(body, "code")) return code_answer(response, body, "code", 0, "msg");
    // Reached when `code` is missing or not an integer.
    return code_answer(response, body, "StatusCode", 0, "StatusMessage");
  }
  if (kind == "telegram") {
    // value() throws on anything but an object, so is_object() has to be tested first.
    if (response.status == 200 && body.is_object() && body.value("ok", false) == true) return "";
    return reason(response, text_member(body, "error_code"), text_member(body, "description"));
  }
  if (kind == "bark") return code_answer(response, body, "code", 200, "message");
  if (kind == "gotify") {
    // There is no success code here: the stored message comes back, and its `id` is taken as the
    // proof.
    if (response.status == 200 && body.is_object() && body.contains("id")) return "";
    return reason(response, text_member(body, "errorCode"),
                  text_member(body, "errorDescription").empty() ? text_member(body, "error")
                                                                : text_member(body, "errorDescription"));
  }
  if (kind == "ntfy") {
    if (response.status == 200 && body.is_object() && body.contains("id")) return "";
    return reason(response, text_member(body, "code"), text_member(body, "error"));
  }
  // Not empty, so an unknown kind counts as a failure.
  return "unknown kind " + kind;
}

// Collects values without filtering, so the list can hold empty strings and duplicates.
std::vector<std::string> notify_secret_values(const NotifyConfig& settings) {
  // The older keys count even when they configure no channel (a password without its server).
  std::vector<std::string> values = {settings.webhook_url, settings.smtp_url, settings.smtp_password};
  for (const NotifyChannelConfig& channel : settings.all_channels()) {
    for (std::string& value : channel.secret_values()) values.push_back(std::move(value));
  }
  return values;
}

// Gives one result per channel, in the order of all_channels(). A failing channel doesn't stop the
// ones after it, and its exception becomes the reason.
std::vector<ChannelResult> send_notice(const NotifyConfig& settings, const Notice& notice) {
  std::vector<ChannelResult> results;
  for (const NotifyChannelConfig& channel : settings.all_channels()) {
    Redactor redactor;
    // Done before sending, so a failure at any later point can be masked.
    for (const std::string& value : channel.secret_values()) redactor.add(value);
    ChannelResult result{channel.label(), ""};
    try {
      result.reason = send_by(channel, notice, settings.timeout_seconds, redactor);
    } catch (const std::exception& e) {
      result.reason = e.what();
      // An exception with an empty text would otherwise look like success.
      if (result.reason.empty()) result.reason = "unknown failure";
    }
    // Masks before both uses: the log line below and the result handed to the caller.
    result.reason = redactor.redact(result.reason);
    if (result.ok()) {
      KLOG_INFO("运行结果通知已通过{}发送", result.label);
    } else {
      KLOG_WARNING("运行结果通知通过{}发送失败（不影响本次运行）：{}", result.label, result.reason);
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace kestrix
