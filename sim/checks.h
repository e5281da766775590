// The checks the real services make on what a client sends, as reusable pieces for every
// endpoint handler. Each check that fails throws a Rejection whose reply has the service's
// shape, a non-zero result code and a "msg" naming the problem; the journal records the reason.
#pragma once

#include <string>
#include <string_view>

#include "catalogue.h"
#include "router.h"
#include "state.h"

namespace kestrix::sim::checks {

// Reply shapes of the service families.
enum class Shape {
  djc,      // DJC app cgi: {"ret": "<code as text>", "msg": ...}
  gateway,  // DJC gateway (/daoju/igw/main/): {"ret": <code as number>, "msg": ...}
  ams,      // AMS flow: {"ret": "<code>", "msg": ..., "flowRet": {"iRet": "<code>", "sMsg": ...}}
};

// Result codes of the refusals.
inline constexpr int kNotLoggedIn = -990301;      // DJC; AMS uses kAmsNotLoggedIn
inline constexpr int kAmsNotLoggedIn = 101;
inline constexpr int kBadToken = -990302;
inline constexpr int kBadHeaders = -990303;
inline constexpr int kBadParameters = -990304;
inline constexpr int kBadSignature = -990305;

// An answer of the given shape with this result code and message.
Reply error_reply(Shape shape, int code, const std::string& msg);

// Throws the Rejection of error_reply(shape, code, msg), with `reason` for the journal.
[[noreturn]] void reject(Shape shape, int code, const std::string& msg, const std::string& reason);

// The account whose uin and skey the Cookie header carries; the skey must be that account's
// current one and still valid. Otherwise the "not logged in" answer.
Account& logged_in_account(Exchange& ex, Shape shape);

// The six headers of the Android DJC app (User-Agent, Charset, Referer, Connection,
// Accept-Encoding, and the base cookies djc_appSource / djc_appVersion); returns the device id
// that the User-Agent carries.
std::string app_device_id(Exchange& ex, Shape shape);

// The request uses the entry's method and its query reproduces the entry's template; returns
// the query's values.
Captures query_fits(Exchange& ex, Shape shape, const catalogue::Entry& entry);

// A form body reproduces a body template (`what` names it in messages); returns its values.
Captures body_fits(Exchange& ex, Shape shape, std::string_view tmpl, std::string_view what);

// The values every template fills from the account and the device the same way: appVersion,
// p_tk and g_tk (the token of the account's skey), sDeviceID and uuid (the User-Agent's device
// id), sSDID (it without hyphens), sDjcSign, month, date, millseconds and rand.
void common_values(Exchange& ex, Shape shape, const Account& account, const std::string& device_id,
                   const Captures& values);

// sDjcSign opens with the deployment's key to "<account's qq>+<device_id>+<ms within the last
// 24 hours>+106".
void djc_sign(Exchange& ex, Shape shape, const Account& account, const std::string& device_id,
              const std::string& sign);

// A request of the DJC app to a catalogue entry, checked whole: cookies, app headers, the
// entry's query template and the common values. Remembers the device id on the account.
struct AppRequest {
  Account& account;
  std::string device_id;
  Captures query;
};
AppRequest djc_app_request(Exchange& ex, Shape shape, std::string_view entry_name);

// Milliseconds since the epoch now.
long long now_millis();

}  // namespace kestrix::sim::checks
