#include "service/network.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/deployment.h"
#include "core/files.h"
#include "core/json.h"
#include "core/json_reply.h"
#include "core/log.h"
#include "core/nesting_depth.h"
#include "core/text.h"
#include "config/sign.h"

namespace kestrix {
namespace {

constexpr std::size_t kBodyStartInError = 200;
constexpr std::string_view kMask = "******";

constexpr std::int64_t kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();

std::string user_agent(const std::string& sDeviceID) {
  return fmt::format(
      "TencentDaojucheng=v4.1.6.0&appSource=android&appVersion={}&ch=10003&sDeviceID={}"
      "&firmwareVersion=9&phoneBrand=Xiaomi&phoneVersion=MIX+2&displayMetrics=1080 * 2030"
      "&cpu=AArch64 Processor rev 1 (aarch64)&net=wifi&sVersionName=v4.1.6.0 Mobile "
      "GameHelper_1006/2103050005",
      appVersion, sDeviceID);
}

// ---- integer reading ------------------------------------------------------------------------

[[noreturn]] void not_an_integer(const Json& value) {
  // The replace handler keeps dump() from throwing on bad UTF-8, so the caller gets the ReplyError
  // and not a JSON exception.
  throw ReplyError(fmt::format("not an integer: {}", value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2, and clamps what 64 bits can't hold.
std::int64_t saturate(double value) {
  const double cut = std::trunc(value);
  // As a double this constant is exactly 2^63, one more than kIntMax. The comparison must include
  // equality, because casting 2^63 to int64 is undefined behaviour.
  if (cut >= 9223372036854775807.0) return kIntMax;
  if (cut <= -9223372036854775808.0) return kIntMin;
  return static_cast<std::int64_t>(cut);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Expects a JSON string. Strips blanks and one sign, then reads the digits as an unsigned
// magnitude: " -42 " gives -42, while "", "+", "--1" and "1.5" throw.
std::int64_t read_int_text(const Json& value) {
  std::string_view text = value.get_ref<const std::string&>();
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  // Digits only from here: from_chars would take a second sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') not_an_integer(value);
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Stopping before the end means something other than a digit follows, as in "12a". For a number
  // that is too long from_chars still consumes all the digits, so overflow passes this test and is
  // handled below.
  if (end != text.data() + text.size()) not_an_integer(value);
  // On overflow from_chars leaves magnitude at its initial 0, so the error code has to be kept:
  // without it a 30-digit number would read as 0.
  const bool too_large = error == std::errc::result_out_of_range;
  constexpr auto kMaxMagnitude = static_cast<std::uint64_t>(kIntMax);
  if (negative) {
    // "-9223372036854775808" has a magnitude one above kMaxMagnitude. It takes the kIntMin branch,
    // which is its exact value, and avoids negating a number that int64 can't hold.
    return too_large || magnitude > kMaxMagnitude ? kIntMin : -static_cast<std::int64_t>(magnitude);
  }
  return too_large || magnitude > kMaxMagnitude ? kIntMax : static_cast<std::int64_t>(magnitude);
}

// ---- text form --------------------------------------------------------------------------------

// Writes straight into the text: a reply has hundreds of members, and dumping each one into a
// string of its own was most of the allocations of a run.
using Serializer = nlohmann::detail::serializer<Json>;

// A member or value as Json::dump(-1, ' ', false, replace) writes it.
void write_scalar(Serializer& serializer, const Json& value) { serializer.dump(value, false, false, 0); }

// Text that JSON writes between its quotes as it is: no control character, quote or backslash,
// and valid UTF-8 (the serializer replaces a broken sequence). Most keys and values of a reply are
// such text, Chinese messages among them, and need no escaping pass.
bool plain_json_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == '"' || byte == '\\') return false;
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

// Does no escaping: the text must have passed plain_json_text().
void write_quoted(std::string& out, std::string_view text) {
  out += '"';
  out.append(text);
  out += '"';
}

// Recurses once per nesting level, so the depth of the value must be bounded beforehand, as
// process_result() does. An object {"a":[1,2]} comes out as {"a": [1, 2]}.
void write_compact(const Json& value, std::string& out, Serializer& serializer) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      if (plain_json_text(it.key())) {
        write_quoted(out, it.key());
      } else {
        // The key is wrapped in a Json string so that the serializer quotes and escapes it.
        write_scalar(serializer, Json(it.key()));
      }
      out += ": ";
      write_compact(it.value(), out, serializer);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      write_compact(value[i], out, serializer);
    }
    out += ']';
  } else if (const auto* text = value.get_ptr<const std::string*>(); text != nullptr && plain_json_text(*text)) {
    write_quoted(out, *text);
  } else {
    // Numbers, booleans, null and strings that need escaping end up here.
    write_scalar(serializer, value);
  }
}

void write_compact(const Json& value, std::string& out) {
  // The serializer writes into the same string that the recursive overload appends to, so both
  // kinds of output land in order.
  Serializer serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                        Json::error_handler_t::replace);
  write_compact(value, out, serializer);
}

// The form body with the values of the fields that carry credentials hidden.
std::string mask_form_secrets(std::string_view body) {
  std::string out;
  std::size_t start = 0;
  // For the last field `end` equals the size and `start` becomes size + 1, which ends the loop. An
  // empty body takes one pass with an empty field. "a=1&skey=x&b=2" becomes "a=1&skey=******&b=2".
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string_view field = body.substr(start, end - start);
    const std::string_view key = field.substr(0, field.find('='));
    // A key shorter than its field means that a '=' was found. A bare "skey" without a value is
    // copied as it is.
    if (key.size() < field.size() && (key == "skey" || key == "token")) {
      out.append(key).append("=").append(kMask);
    } else {
      out.append(field);
    }
    if (end < body.size()) out += '&';
    start = end + 1;
  }
  return out;
}

// Label -> host of the last request sent under it, on this thread (every request of a run is sent
// from the main thread). A run uses a few hundred labels at most; the bound only keeps a process
// that runs for long from growing without end.
constexpr std::size_t kMaxNotedSteps = 4096;

// Being thread_local, the map needs no lock, but a label noted on one thread is unknown on
// another. std::less<> lets step_name() look up a string_view without building a string.
std::map<std::string, std::string, std::less<>>& step_hosts() {
  thread_local std::map<std::string, std::string, std::less<>> hosts;
  return hosts;
}

// The observer is read and replaced only while the mutex is held.
struct StepObserving {
  std::mutex mutex;
  StepObserver observer;
};

StepObserving& step_observing() {
  static StepObserving instance;
  return instance;
}

// Copies the observer under the lock and calls it after the lock is released. An observer may
// therefore call set_step_observer() itself without deadlocking on the mutex, and a slow one
// doesn't block other threads.
void tell_step(StepOutcome outcome) {
  StepObserver observer;
  {
    std::lock_guard lock(step_observing().mutex);
    observer = step_observing().observer;
  }
  if (observer) observer(outcome);
}

void tell_failed_step(const std::string& ctx, const std::string& what) {
  tell_step({ctx, StepResult::failed, "", what});
}

void note_step_host(const std::string& ctx, const std::string& host) {
  auto& hosts = step_hosts();
  // When the map is full, a new label empties all of it, while a known label just overwrites its
  // entry. After the clearing, step_name() gives older labels without a host until they are used
  // again.
  if (hosts.size() >= kMaxNotedSteps && !hosts.contains(ctx)) hosts.clear();
  hosts[ctx] = host;
}

}  // namespace

// A notification that copied the previous observer before the swap may still call it after this
// returns, so what that observer captures has to outlive such a call.
void set_step_observer(StepObserver observer) {
  std::lock_guard lock(step_observing().mutex);
  step_observing().observer = std::move(observer);
}

std::string url_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // The path, query and fragment go before the '@' is looked for; otherwise an '@' in a query
  // would be taken for the end of credentials. "u:p@host:8443/a?m=x@y" gives "host:8443".
  url = url.substr(0, url.find_first_of("/?#"));
  // Credentials in front of the host are not part of it (and are never shown).
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

std::string step_name(std::string_view ctx) {
  const auto& hosts = step_hosts();
  const auto found = hosts.find(ctx);
  if (found == hosts.end() || found->second.empty()) return std::string(ctx);
  return fmt::format("{}（{}）", ctx, found->second);
}

std::int64_t read_int(const Json& value) {
  // is_number_integer() is true for unsigned values too, so they are excluded here. Read as int64
  // directly, one above kIntMax would turn negative instead of being clamped below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(kIntMax) ? kIntMax : static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) return saturate(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) return read_int_text(value);
  not_an_integer(value);
}

// A `code` beside a `ret` isn't read, so it can't throw. `sys_code` overrides in both directions:
// {"ret":1,"data":{"sys_code":0}} is a success and {"ret":0,"data":{"sys_code":7}} is not.
// Anything but an object counts as success.
bool is_success(const Json& reply) {
  if (!reply.is_object()) return true;
  bool success = true;
  if (const auto ret = reply.find("ret"); ret != reply.end()) {
    success = read_int(*ret) == 0;
  } else if (const auto code = reply.find("code"); code != reply.end()) {
    success = read_int(*code) == 0;
  }
  if (const auto data = reply.find("data"); data != reply.end() && data->is_object()) {
    if (const auto sys_code = data->find("sys_code"); sys_code != data->end()) {
      success = read_int(*sys_code) == 0;
    }
  }
  return success;
}

namespace {

// Strings come without quotes, so the number 7 and the text "7" give the same code.
std::string code_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string text;
  write_compact(value, text);
  return text;
}

}  // namespace

// Follows the same precedence as is_success() and has to change together with it, or the reported
// code would not be the one that decided. It reads text, not integers, so it doesn't throw on an
// odd member.
std::string reply_result_code(const Json& reply) {
  if (!reply.is_object()) return "";
  std::string code;
  if (const auto ret = reply.find("ret"); ret != reply.end()) {
    code = code_text(*ret);
  } else if (const auto other = reply.find("code"); other != reply.end()) {
    code = code_text(*other);
  }
  if (const auto data = reply.find("data"); data != reply.end() && data->is_object()) {
    if (const auto sys_code = data->find("sys_code"); sys_code != data->end()) code = code_text(*sys_code);
  }
  return code;
}

std::string reply_message(const Json& reply) {
  if (!reply.is_object()) return "";
  // The first non-empty string in this order wins, so an empty `msg` doesn't hide a filled `sMsg`.
  // `flowRet.sMsg` is the last resort.
  for (const char* name : {"msg", "message", "errmsg", "sMsg"}) {
    if (const auto it = reply.find(name); it != reply.end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  if (const auto flow = reply.find("flowRet"); flow != reply.end() && flow->is_object()) {
    if (const auto it = flow->find("sMsg"); it != flow->end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

bool says_already_claimed(std::string_view message) {
  // The services word it in several ways: "您今天已经领取过该礼包了", "您今天已经签到过了",
  // "已领取", "您已经领取过了哦~", "今天已经领过了". The same words after a negation ("您还没有领取过",
  // "未签到过") say the opposite.
  for (std::string_view phrase : {"领取过", "已领取", "签到过", "已签到", "领过", "已经参与", "已参与过"}) {
    // Goes through all occurrences of the phrase, since a negated one may be followed by a plain
    // one in the same message.
    for (std::size_t at = message.find(phrase); at != std::string_view::npos;
         at = message.find(phrase, at + phrase.size())) {
      // The two characters before the phrase (UTF-8: three bytes each for these scripts).
      const std::string_view before = message.substr(at >= 6 ? at - 6 : 0, at >= 6 ? 6 : at);
      // Two characters are needed because the negation may stand one further off: before "领取过" in
      // "您还没有领取过" they are "没有". In "未签到过" just three bytes precede the phrase, and the window
      // shrinks to them.
      if (before.find("没") == std::string_view::npos && before.find("未") == std::string_view::npos) return true;
    }
  }
  return false;
}

// base_headers_ copies base_cookies_, so base_cookies_ must stay declared before it in the class:
// members are initialised in the order of declaration.
Network::Network(const std::string& sDeviceID, const std::string& uin, const std::string& skey,
                 const CommonConfig& common_cfg)
    : common_cfg_(common_cfg),
      base_cookies_(fmt::format("djc_appSource=android; djc_appVersion={}; acctype=; uin={}; skey={};",
                                appVersion, uin, skey)),
      base_headers_{
          {"User-Agent", user_agent(sDeviceID)},
          {"Charset", "UTF-8"},
          {"Referer", "https://" + deployment().daoju_site_host + "/index.shtml"},
          {"Connection", "Keep-Alive"},
          {"Accept-Encoding", "gzip"},
          {"Cookie", base_cookies_},
      } {}

http::Request Network::prepare(const std::string& method, const std::string& url,
                               const std::string& extra_cookies) const {
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = base_headers_;
  for (auto& [name, value] : request.headers) {
    // The base cookies end in ";" and nothing is put between the two parts, so the extra cookies
    // must bring any separators they need among themselves.
    if (name == "Cookie") value = base_cookies_ + extra_cookies;
  }
  request.timeout_seconds = common_cfg_.http_timeout;
  return request;
}

std::optional<http::Response> Network::send(const std::string& ctx, const http::Request& request) const {
  // Must come before the attempt, because step_name() in the handlers below looks up this host.
  note_step_host(ctx, url_host(request.url));
  try {
    // When all attempts time out this returns an empty optional, not an exception;
    // process_result() turns that into the error.
    return try_request([&] { return http::perform(request); }, common_cfg_.retry);
  } catch (const http::TimeoutError& e) {
    tell_failed_step(ctx, e.what());
    throw http::TimeoutError(fmt::format("{}：{}", step_name(ctx), e.what()));
  } catch (const http::TransportError& e) {
    // The observer gets the bare description, since the outcome carries the label in a field of
    // its own. The rethrown error gets the step in front and keeps its type.
    tell_failed_step(ctx, e.what());
    throw http::TransportError(fmt::format("{}：{}", step_name(ctx), e.what()));
  }
}

Json Network::get(const std::string& ctx, const std::string& url, bool print_res,
                  const std::string& extra_cookies) const {
  const http::Request request = prepare("GET", url, extra_cookies);
  const auto res = send(ctx, request);
  return process_result(ctx, res, print_res);
}

Json Network::post(const std::string& ctx, const std::string& url, const std::string& data,
                   bool print_res, const std::string& extra_cookies) const {
  http::Request request = prepare("POST", url, extra_cookies);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = data;
  const auto res = send(ctx, request);
  // Logged after send(), so a transport failure thrown there leaves no line with the body.
  KLOG_DEBUG("{}", log::outside(mask_form_secrets(data)));
  return process_result(ctx, res, print_res);
}

std::optional<http::Response> Network::try_request(const RequestFn& request_fn,
                                                   const RetryConfig& retryCfg) {
  const std::int64_t attempts = retryCfg.max_retry_count;
  const double wait = retryCfg.retry_wait_time;
  // The setting counts attempts in total: 3 means at most three requests with two waits between
  // them. With 0 or less nothing is sent and the result is empty.
  for (std::int64_t i = 1; i <= attempts; ++i) {
    try {
      return request_fn();
    } catch (const http::TimeoutError& e) {
      KLOG_EXCEPTION(e, "{}/{}: request timeout, wait {}s", i, attempts, wait);
      if (i != attempts) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
  }
  KLOG_ERROR("重试{}次后仍失败", attempts);
  return std::nullopt;
}

Json Network::process_result(const std::string& ctx, const std::optional<http::Response>& res,
                             bool print_res) {
  if (!res) tell_failed_step(ctx, "every attempt timed out");
  if (!res) throw http::TimeoutError(fmt::format("{}：no response, every attempt timed out", step_name(ctx)));
  const std::string text = valid_utf8(res->body);
  // Copying, comparing and logging a reply recurse once per level: a reply nested deeper than any
  // service's answers would overflow the stack.
  if (json_nesting_depth(text) > kMaxNestingDepth) {
    tell_failed_step(ctx, "the reply nests too deep");
    throw ReplyError(fmt::format("{}：the reply nests deeper than {} levels (HTTP {}): {}", log::outside(step_name(ctx)),
                                 kMaxNestingDepth, res->status, log::outside(utf8_prefix(text, kBodyStartInError))));
  }
  Json reply;
  try {
    // Every reply passes here: the program's own reader, which builds what Json::parse would.
    reply = parse_json_reply(text);
  } catch (const JsonSyntaxError&) {
    // A syntax error, and a number beyond a double's range ("1e999").
    tell_failed_step(ctx, fmt::format("the reply is not JSON (HTTP {})", res->status));
    throw ReplyError(fmt::format("{}：the reply is not JSON (HTTP {}): {}", log::outside(step_name(ctx)), res->status,
                                 log::outside(utf8_prefix(text, kBodyStartInError))));
  }
  bool success = false;
  try {
    success = is_success(reply);
  } catch (const ReplyError& e) {
    // The reply is shown, and the error names the request it answered.
    KLOG_ERROR("{}\t{}", log::outside(ctx), log::outside(pretty_json(reply)));
    tell_failed_step(ctx, e.what());
    throw ReplyError(fmt::format("{}：{} (ret, code or data.sys_code)", log::outside(step_name(ctx)), e.what()));
  }
  const auto level = !print_res ? log::Level::debug : success ? log::Level::info : log::Level::error;
  if (print_res) {
    if (success) {
      tell_step({ctx, StepResult::claimed, "", ""});
    } else {
      std::string message = reply_message(reply);
      const StepResult result = says_already_claimed(message) ? StepResult::already_claimed : StepResult::refused;
      tell_step({ctx, result, reply_result_code(reply), std::move(message)});
    }
  }
  // The reply's text, and the label that may carry a configured name, are the services' and the
  // user's: a line break or an escape sequence in them is shown, never obeyed.
  KLOG_AT(level, "{}\t{}", log::outside(ctx), log::outside(pretty_json(reply)));
  return reply;
}

std::string Network::pretty_json(const Json& reply) {
  std::string compact;
  write_compact(reply, compact);
  // Decoding runs over the whole text, so a "%22" inside a value turns into a bare quote: the
  // result is for reading, not for parsing again. It can also produce bytes that aren't UTF-8,
  // such as from "%FF", hence the second check.
  return valid_utf8(http::form_decode(compact));
}

}  // namespace kestrix
