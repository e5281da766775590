// Sending the run summary to the user by the channels of config.toml's [notify]: a plain webhook,
// the push services (ServerChan, PushPlus, DingTalk, WeCom, Feishu, Telegram, Bark, Gotify, ntfy)
// and e-mail. Each send has its own time-out and follows no redirect; a failed channel is a
// warning in the log naming the channel and the service's reason, never a failure of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/http_client.h"

namespace kestrix {

// What is sent: a title, the plain text, and the same text in Markdown for the services that
// render it ("" to send the plain text everywhere).
struct Notice {
  std::string title;
  std::string text;
  std::string markdown;
};

// The webhook's JSON body: {"title": title, "text": text}.
std::string webhook_body(const std::string& title, const std::string& text);

// DingTalk's robot signature: base64(HMAC-SHA256(key = secret, timestamp_ms + "\n" + secret)),
// not yet URL-encoded.
std::string dingtalk_sign(const std::string& secret, std::int64_t timestamp_ms);
// Feishu's bot signature: base64(HMAC-SHA256(key = timestamp_s + "\n" + secret, empty message)).
std::string feishu_sign(const std::string& secret, std::int64_t timestamp_s);

// A title for a header that carries ASCII only (ntfy's Title): the title itself when it is
// printable ASCII, else the RFC 2047 encoded-word "=?UTF-8?B?...?=".
std::string ascii_header_title(const std::string& title);

// How a service counts its length limit.
enum class LimitUnit { bytes, characters };
// The text cut to at most `limit` bytes or characters, never inside a UTF-8 sequence; a cut text
// ends with a note that it was cut (within the limit).
std::string cut_to_limit(const std::string& text, std::size_t limit, LimitUnit unit);

// The HTTP request that sends `notice` by `channel` (any kind but mail) at the time
// `now_ms` (milliseconds since 1970, for the signatures).
http::Request channel_request(const NotifyChannelConfig& channel, const Notice& notice,
                              std::int64_t now_ms, double timeout_seconds);

// Whether the service took the message, read as its API says: "" when it did, else its reason
// (its own error code and message, or the HTTP status).
std::string channel_answer_problem(const std::string& kind, const http::Response& response);

// The outcome of one channel.
struct ChannelResult {
  std::string label;   // NotifyChannelConfig::label()
  std::string reason;  // "" when sent, else why not, without any secret
  bool ok() const { return reason.empty(); }
};

// Sends `notice` by every channel of `settings`, one after the other, each bounded by
// settings.timeout_seconds. Never throws; a failed channel is logged as a warning naming it and
// the reason (every secret masked), and the others are still tried.
std::vector<ChannelResult> send_notice(const NotifyConfig& settings, const Notice& notice);

// Every secret value of the [notify] settings, for the masking of texts.
std::vector<std::string> notify_secret_values(const NotifyConfig& settings);

}  // namespace kestrix
