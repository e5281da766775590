// One account's sender of requests to the DJC app services and to the activity and gift
// services. It presents the account as the Android DJC app (User-Agent, Referer, and cookies with
// the account's uin and skey), repeats a request that timed out, parses the JSON reply, judges it
// by the success rule that all these services share, and logs one line per reply. The reply goes
// back to the caller whatever the verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/http_client.h"
#include "core/json_fwd.h"

namespace kestrix {

// A response that can't be used as a reply: the body isn't JSON, or a member that the success
// rule reads isn't an integer.
class ReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A member of the success rule read as an integer: a JSON number (a fraction cut toward zero,
// values beyond 64 bits saturated), true or false (1 or 0), or a text holding a decimal integer
// with an optional sign and blanks around it. Throws ReplyError for anything else (null, an
// object, an array, a text with a decimal point).
std::int64_t read_int(const Json& value);

// The services' shared success rule: `ret` equal to 0 when present, else `code` equal to 0 when
// present, else success; then, when `data` is an object holding `sys_code`, `sys_code` equal to
// 0 decides instead. Throws ReplyError when a member it reads isn't an integer.
bool is_success(const Json& reply);

// The host of an address with its port when one is given: "amsact.example:8443" of
// "https://amsact.example:8443/ams/ame/amesvr?...".
std::string url_host(std::string_view url);

// A request step as failures name it: its log label and the host that the last request logged
// under this label went to on this thread, "6.1 操作前查询成就点信息（amsact.example）"; the label
// alone when no request went out under it. Every failure of a request, and every reply member
// that can't be read (service/reply.h), begins with it, so that the top-level report says where
// the run stopped.
std::string step_name(std::string_view ctx);

// What one step's request came to. `claimed`: the success rule took the reply. `already_claimed`:
// refused with a message saying the reward was taken before ("已经领取过", "已经签到过").
// `refused`: refused otherwise, `code` being the service's result code. `failed`: no usable reply
// at all (every attempt timed out, the connection failed, the reply was not JSON).
enum class StepResult { claimed, already_claimed, refused, failed };
struct StepOutcome {
  std::string label;    // the request's log label
  StepResult result = StepResult::claimed;
  std::string code;     // the deciding result code as text ("" when claimed or failed)
  std::string message;  // the service's message, or the failure's description
};

// The result code that decides a reply (`ret`, else `code`, overridden by `data.sys_code`) as
// text, and the service's message (`msg`, `flowRet.sMsg`, `message`, `errmsg`); "" for none.
std::string reply_result_code(const Json& reply);
std::string reply_message(const Json& reply);
// Whether a refusal's message says that the reward was already taken.
bool says_already_claimed(std::string_view message);

// Told, on the thread that sent it, the outcome of every request the log shows (not those read
// with `print_res` false) and of every request that failed: the run summary and the run history
// take an account's step results from it. One observer at a time; an empty one ends the observing.
using StepObserver = std::function<void(const StepOutcome& outcome)>;
void set_step_observer(StepObserver observer);

class Network {
 public:
  // One attempt of a prepared request; throws http::TimeoutError or http::TransportError.
  using RequestFn = std::function<http::Response()>;

  // The cookies and headers are fixed here from the account's device id, uin and skey; the
  // shared settings are read at each request, so `common_cfg` must outlive this object.
  Network(const std::string& sDeviceID, const std::string& uin, const std::string& skey,
          const CommonConfig& common_cfg);
  Network(const std::string&, const std::string&, const std::string&, const CommonConfig&&) = delete;

  // Sends a GET to `url` (complete, already filled) with the base headers and the base cookies
  // followed directly by `extra_cookies`, and returns the reply. `print_res` false logs the
  // reply line at debug level only. Throws when every attempt timed out, on any other transport
  // failure, and on a reply that isn't JSON or breaks the success rule's integer reading; each
  // error's message begins with step_name(ctx) and keeps its type (http::TimeoutError,
  // http::TransportError, ReplyError).
  Json get(const std::string& ctx, const std::string& url, bool print_res = true,
           const std::string& extra_cookies = "") const;

  // As get(), but a form POST of `data`, sent unchanged; the body is logged at debug level with
  // the values of its skey and token fields masked.
  Json post(const std::string& ctx, const std::string& url, const std::string& data,
            bool print_res = true, const std::string& extra_cookies = "") const;

  // Runs `request_fn` up to retryCfg.max_retry_count times while it times out, waiting
  // retryCfg.retry_wait_time seconds between attempts. Returns the first response, or nothing
  // when every attempt timed out. Any other transport failure is thrown at once.
  static std::optional<http::Response> try_request(const RequestFn& request_fn,
                                                   const RetryConfig& retryCfg);

  // Decodes the body as UTF-8 (bad sequences become U+FFFD), parses it, logs "ctx<TAB>text form"
  // at info (success) or error (failure), or at debug when `print_res` is false, and returns the
  // reply. Throws http::TimeoutError when there is no response, ReplyError on a non-JSON body
  // (a number beyond a double's range included) and on one nested deeper than kMaxNestingDepth;
  // the messages begin with step_name(ctx).
  static Json process_result(const std::string& ctx, const std::optional<http::Response>& res,
                             bool print_res);

  // The reply's text form for the log: one line with ", " and ": " separators and non-ASCII as
  // is, then URL-decoded form style ("+" and %20 show as blanks).
  static std::string pretty_json(const Json& reply);

  const CommonConfig& common_cfg() const { return common_cfg_; }
  // "djc_appSource=android; djc_appVersion=106; acctype=; uin=...; skey=...;"
  const std::string& base_cookies() const { return base_cookies_; }
  // User-Agent, Charset, Referer, Connection, Accept-Encoding, Cookie: in this order.
  const http::Headers& base_headers() const { return base_headers_; }

 private:
  http::Request prepare(const std::string& method, const std::string& url,
                        const std::string& extra_cookies) const;
  // try_request() for the step `ctx`, its host noted for step_name() first; a transport failure
  // comes back with the step in front of its message.
  std::optional<http::Response> send(const std::string& ctx, const http::Request& request) const;

  const CommonConfig& common_cfg_;
  std::string base_cookies_;
  http::Headers base_headers_;
};

}  // namespace kestrix
