#include "checks.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "djc_crypto.h"

namespace kestrix::sim::checks {

namespace {

constexpr long long kDayMillis = 24LL * 3600 * 1000;
constexpr long long kClockSlackMillis = 5LL * 60 * 1000;

constexpr std::string_view kUserAgentHead =
    "TencentDaojucheng=v4.1.6.0&appSource=android&appVersion=106&ch=10003&sDeviceID=";
constexpr std::string_view kUserAgentTail =
    "&firmwareVersion=9&phoneBrand=Xiaomi&phoneVersion=MIX+2&displayMetrics=1080 * 2030"
    "&cpu=AArch64 Processor rev 1 (aarch64)&net=wifi&sVersionName=v4.1.6.0 Mobile "
    "GameHelper_1006/2103050005";

std::string trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

std::map<std::string, std::string> parse_cookies(const std::string& header) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // The <= lets an empty header, or one ending in ";", take a round on an empty part, which has no
  // "=" and adds nothing.
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    std::string part = trim(std::string_view(header).substr(
        start, end == std::string::npos ? std::string::npos : end - start));
    // Cutting at the first "=" leaves later ones in the value: "skey=ab=c" gives skey the value
    // "ab=c". emplace keeps the first of two cookies with the same name.
    if (std::size_t eq = part.find('='); eq != std::string::npos)
      out.emplace(part.substr(0, eq), part.substr(eq + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string strip_zeros(const std::string& qq) {
  std::size_t i = qq.find_first_not_of('0');
  return i == std::string::npos ? "" : qq.substr(i);
}

std::string remove_hyphens(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// Milliseconds of a time stamp the client made from its clock: no older than a day, not from
// the future beyond a few minutes.
bool recent_millis(const std::string& text) {
  // The limit of fifteen digits keeps stoll from overflowing; a present time in milliseconds has
  // 13.
  if (!all_digits(text) || text.size() > 15) return false;
  long long ms = std::stoll(text);
  long long now = now_millis();
  return ms >= now - kDayMillis && ms <= now + kClockSlackMillis;
}

// A random fraction in [0, 1) as a script's number-to-text gives it: "0", "0.123", or, for a small
// one, exponent notation with a negative exponent ("5e-05", "1.25e-7"). Nothing at or above 1.
bool fraction_text(const std::string& text) {
  // Tests the half-open range [from, to); an empty range fails, so "0." and "1.e-7" are refused.
  const auto digits = [&text](std::size_t from, std::size_t to) {
    return from < to && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                    text.begin() + static_cast<std::ptrdiff_t>(to),
                                    [](unsigned char c) { return std::isdigit(c); });
  };
  const std::size_t e = text.find("e-");
  if (e == std::string::npos) {
    if (text == "0") return true;
    return text.starts_with("0.") && digits(2, text.size());
  }
  // Mantissa: one digit other than 0, optionally a point and more digits; then "e-" and digits.
  const std::string mantissa = text.substr(0, e);
  // In "1.25e-7", e is 4: the mantissa is "1.25", the digits from 2 up to 4 are "25" and the
  // exponent is "7". A leading 0 or a second digit before the point is refused.
  if (mantissa.empty() || mantissa[0] < '1' || mantissa[0] > '9') return false;
  if (mantissa.size() > 1 && (mantissa[1] != '.' || !digits(2, e))) return false;
  // An exponent of 0 would make it 1 or more.
  return digits(e + 2, text.size()) && text.find_first_not_of('0', e + 2) != std::string::npos;
}

void bad_parameter(Shape shape, const std::string& what) {
  reject(shape, kBadParameters, "请求参数有误：" + what, "bad parameter: " + what);
}

}  // namespace

long long now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The gateway shape has ret as a number and an empty data object; the other two send the code as
// text. Shape::ams leaves the switch by break, so the flowRet reply is also the function's final
// return.
Reply error_reply(Shape shape, int code, const std::string& msg) {
  std::string text = std::to_string(code);
  switch (shape) {
    case Shape::djc:
      return Reply::json_reply({{"ret", text}, {"msg", msg}});
    case Shape::gateway:
      return Reply::json_reply({{"ret", code}, {"msg", msg}, {"data", json::object()}});
    case Shape::ams:
      break;
  }
  return Reply::json_reply(
      {{"ret", text}, {"msg", msg}, {"flowRet", {{"iRet", text}, {"sMsg", msg}}}});
}

// msg reaches the client inside the reply, while reason travels beside it in the Rejection and can
// say more, such as which login check failed.
void reject(Shape shape, int code, const std::string& msg, const std::string& reason) {
  throw Rejection(error_reply(shape, code, msg), reason);
}

Account& logged_in_account(Exchange& ex, Shape shape) {
  auto cookies = parse_cookies(ex.header("Cookie"));
  int code = shape == Shape::ams ? kAmsNotLoggedIn : kNotLoggedIn;
  std::string msg = shape == Shape::ams ? "非常抱歉，请先登录！" : "登录态失效，请重新登录";
  auto uin = cookies.find("uin");
  auto skey = cookies.find("skey");
  if (uin == cookies.end() || skey == cookies.end() || uin->second.size() < 2)
    reject(shape, code, msg, "not logged in: the Cookie header lacks uin or skey");
  Account* account = find_account(ex.state, uin->second.substr(1));
  if (!account) reject(shape, code, msg, "not logged in: unknown uin " + uin->second);
  if (skey->second != account->skey)
    reject(shape, code, msg, "not logged in: skey is not the current one of " + account->qq);
  if (!account->skey_valid)
    reject(shape, code, msg, "not logged in: the skey of " + account->qq + " has expired");
  roll_over(*account, this_day());
  return *account;
}

std::string app_device_id(Exchange& ex, Shape shape) {
  auto bad = [&](const std::string& what) {
    reject(shape, kBadHeaders, "请求头不符：" + what, "bad headers: " + what);
  };
  std::string ua = ex.header("User-Agent");
  // The length must exceed head and tail together, so the two can't overlap and at least one
  // character is left for the device id.
  if (ua.size() <= kUserAgentHead.size() + kUserAgentTail.size() || !ua.starts_with(kUserAgentHead) ||
      !ua.ends_with(kUserAgentTail))
    bad("User-Agent is not the DJC app's: " + ua);
  std::string device =
      ua.substr(kUserAgentHead.size(), ua.size() - kUserAgentHead.size() - kUserAgentTail.size());
  // An "&" here would mean further fields between sDeviceID and the fixed tail.
  if (device.find('&') != std::string::npos) bad("User-Agent carries no single sDeviceID");
  if (ex.header("Charset") != "UTF-8") bad("Charset is \"" + ex.header("Charset") + "\"");
  std::string referer = "https://" + ex.sim.settings.host_value("daoju_site_host") + "/index.shtml";
  if (ex.header("Referer") != referer) bad("Referer is \"" + ex.header("Referer") + "\"");
  if (lower(ex.header("Connection")) != "keep-alive")
    bad("Connection is \"" + ex.header("Connection") + "\"");
  if (ex.header("Accept-Encoding").find("gzip") == std::string::npos)
    bad("Accept-Encoding lacks gzip");
  auto cookies = parse_cookies(ex.header("Cookie"));
  if (cookies["djc_appSource"] != "android" || cookies["djc_appVersion"] != "106")
    bad("Cookie lacks djc_appSource=android or djc_appVersion=106");
  return device;
}

Captures query_fits(Exchange& ex, Shape shape, const catalogue::Entry& entry) {
  if (ex.req.method != entry.method)
    bad_parameter(shape, entry.name + " is sent by " + entry.method + ", not " + ex.req.method);
  // Matched against the query text of the request target, since the template also fixes the order
  // of the keys.
  TemplateMatch m = match_template(entry.query, query_of_target(ex.req.target));
  if (!m.ok()) bad_parameter(shape, "query of " + entry.name + ": " + m.error);
  return m.values;
}

Captures body_fits(Exchange& ex, Shape shape, std::string_view tmpl, std::string_view what) {
  TemplateMatch m = match_template(tmpl, ex.req.body);
  if (!m.ok()) bad_parameter(shape, fmt::format("body of {}: {}", what, m.error));
  return m.values;
}

void djc_sign(Exchange& ex, Shape shape, const Account& account, const std::string& device_id,
              const std::string& sign) {
  auto bad = [&](const std::string& what) {
    reject(shape, kBadSignature, "sDjcSign 校验失败：" + what, "bad sDjcSign: " + what);
  };
  // Declared outside the try block for use after it. Because bad() throws, the checks below don't
  // run on an unfilled value when opening the signature fails.
  DjcSignText t;
  try {
    t = open_djc_sign(ex.sim.sign_key.get(), ex.sim.settings.djc_aes_key, sign);
  } catch (const std::exception& e) {
    bad(e.what());
  }
  // The first comparison ties the number to the account; the second refuses leading zeros in the
  // signed text itself, so "0100000001" fails even for account 100000001.
  if (strip_zeros(t.qq) != account.qq || t.qq != strip_zeros(t.qq))
    bad("signed QQ number " + t.qq + " is not " + account.qq);
  if (t.device_id != device_id) bad("signed device id " + t.device_id + " is not " + device_id);
  if (!recent_millis(t.millis)) bad("signed time " + t.millis + " is not within the last 24 hours");
  if (t.app_version != "106") bad("signed app version " + t.app_version + " is not 106");
}

// Looks only at the names that are present, so one function serves different templates; requiring
// a name is left to the template. Captures under other names pass unchecked.
void common_values(Exchange& ex, Shape shape, const Account& account, const std::string& device_id,
                   const Captures& values) {
  std::string token = std::to_string(ams_token(account.skey));
  // Read once so that month and date are judged at the same instant.
  std::time_t now = std::time(nullptr);
  for (const auto& [name, value] : values) {
    if (name == "appVersion" && value != "106") bad_parameter(shape, "appVersion is " + value);
    if ((name == "p_tk" || name == "g_tk") && value != token)
      reject(shape, kBadToken, name + " 校验失败：与 skey 不符",
             fmt::format("bad token: {} is {}, the skey's token is {}", name, value, token));
    if ((name == "sDeviceID" || name == "uuid") && value != device_id)
      bad_parameter(shape, name + " " + value + " is not the User-Agent's " + device_id);
    if (name == "sSDID" && value != remove_hyphens(device_id))
      bad_parameter(shape, "sSDID " + value + " is not the device id without hyphens");
    if (name == "month" && value != fmt::format("{:%Y%m}", fmt::localtime(now)))
      bad_parameter(shape, "month " + value + " is not this month");
    if (name == "date" && value != fmt::format("{:%Y%m%d}", fmt::localtime(now)))
      bad_parameter(shape, "date " + value + " is not today");
    if (name == "millseconds" && !recent_millis(value))
      bad_parameter(shape, "time stamp " + value + " is not the current time in milliseconds");
    if (name == "rand" && !fraction_text(value))
      bad_parameter(shape, "r " + value + " is not a fraction in [0, 1)");
  }
  // Checked after the loop, so a wrong plain value is reported before a bad signature.
  if (auto sign = values.find("sDjcSign"); sign != values.end())
    djc_sign(ex, shape, account, device_id, sign->second);
}

AppRequest djc_app_request(Exchange& ex, Shape shape, std::string_view entry_name) {
  Account& account = logged_in_account(ex, shape);
  std::string device = app_device_id(ex, shape);
  Captures query = query_fits(ex, shape, catalogue::entry(entry_name));
  common_values(ex, shape, account, device, query);
  // Reached only when the checks above have passed, so a refused request adds no device.
  account.device_ids.insert(device);
  return {account, device, std::move(query)};
}

}  // namespace kestrix::sim::checks
