// The DJC app's gift packages and wishes: the package list of a game (app.package.list),
// claiming today's seven-day sign-in package for a bound role (app.package.receive), the goods
// that can be wished for (app.goods.list), and the account's wish list with its deletion and
// creation (app.demand.user.demand, DemandDelete.php, app.demand.create).
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "checks.h"
#include "djc_state.h"
#include "query.h"
#include "services.h"
#include "state.h"

namespace kestrix::sim {

namespace {

using checks::Shape;

DjcAccountState& djc_day_of(Account& a) {
  roll_djc_day(a.djc, this_day());
  return a.djc;
}

// The role the client keeps for a biz code: the last bound one.
const json* bound_role(const DjcAccountState& djc, const std::string& bizcode) {
  const json* found = nullptr;
  // No early exit: a later role for the same biz code replaces an earlier one. The result points
  // into djc.roles and holds only while that list is unchanged.
  for (const json& role : djc.roles) {
    if (role.value("sBizCode", "") == bizcode) found = &role;
  }
  return found;
}

// Gives text that can be compared with query values whichever way the JSON stores them: "5" and 5
// both give "5", a missing member gives "".
std::string member(const json& info, const char* name) {
  const auto it = info.find(name);
  if (it == info.end()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Refuses a request whose value differs from what the bound role says.
void expect_value(const std::string& what, const std::string& sent, const std::string& expected,
                  Shape shape = Shape::gateway) {
  // An exact text comparison, so the caller must first bring both sides to the same form, decoded
  // or encoded.
  if (sent == expected) return;
  checks::reject(shape, checks::kBadParameters, "参数错误：" + what,
                 fmt::format("{} is \"{}\", the bound role gives \"{}\"", what, sent, expected));
}

int weekday_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_wday counts from Sunday as 0, so Monday is (1 + 6) % 7 = 0 and Sunday (0 + 6) % 7 = 6.
  return (local.tm_wday + 6) % 7;  // Monday 0
}

// The seven-day sign-in packages of a package list in the order of their days.
std::vector<json> sign_in_packages(const json& list) {
  std::vector<json> packages;
  for (const json& p : list) {
    if (member(p, "iCategory") == "10") packages.push_back(p);
  }
  // Packages with equal iSort keep their list order, so each one's position, which receive_package
  // uses as its weekday, stays the same between requests. at() throws if a package has no iSort.
  std::stable_sort(packages.begin(), packages.end(),
                   [](const json& a, const json& b) { return a.at("iSort") < b.at("iSort"); });
  return packages;
}

Reply package_list(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::gateway, "query_game_gift_bags");
  const std::string bizcode = form_decode(r.query.at("bizcode"));
  const auto it = ex.state.djc.gift_packages.find(bizcode);
  // A biz code without packages gets an empty list with total 0, not an error.
  const json list = it == ex.state.djc.gift_packages.end() ? json::array() : it->second;
  return Reply::json_reply(
      {{"ret", 0}, {"msg", "ok"}, {"data", {{"list", {{"data", list}, {"total", list.size()}}}}}});
}

Reply receive_package(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::gateway, "recieve_game_gift");
  DjcAccountState& djc = djc_day_of(r.account);
  const std::string bizcode = form_decode(r.query.at("bizcode"));
  const json* role = bound_role(djc, bizcode);
  if (role == nullptr) return Reply::json_reply({{"ret", -9001}, {"msg", "请先绑定该游戏的角色"}});
  const json info = role->value("sRoleInfo", json::object());
  // The request must repeat the bound role's data. channelKey and sRoleName are decoded before the
  // comparison, the others are compared as sent; sPartition is checked against the role's areaID.
  expect_value("roleCode", r.query.at("roleCode"), member(info, "roleCode"));
  expect_value("sPartition", r.query.at("sPartition"), member(info, "areaID"));
  expect_value("channelID", r.query.at("channelID"), member(info, "channelID"));
  expect_value("channelKey", form_decode(r.query.at("channelKey")), member(info, "channelKey"));
  expect_value("systemID", r.query.at("systemID"), member(info, "systemID"));
  expect_value("sRoleName", form_decode(r.query.at("sRoleName")), member(info, "roleName"));

  const auto games = ex.state.djc.gift_packages.find(bizcode);
  const std::vector<json> packages =
      sign_in_packages(games == ex.state.djc.gift_packages.end() ? json::array() : games->second);
  const std::string rule = r.query.at("iruleId");
  const auto at = std::find_if(packages.begin(), packages.end(),
                               [&](const json& p) { return member(p, "iruleId") == rule; });
  if (at == packages.end()) return Reply::json_reply({{"ret", -1}, {"msg", "礼包不存在"}});
  // The position in the sorted list is the weekday: on a Wednesday only packages[2] can be
  // claimed.
  if (at - packages.begin() != weekday_today()) {
    return Reply::json_reply({{"ret", -1}, {"msg", "该礼包今天不能领取"}});
  }
  if (std::find(djc.gifts_today.begin(), djc.gifts_today.end(), rule) != djc.gifts_today.end()) {
    return Reply::json_reply({{"ret", -1}, {"msg", "您今天已经领取过该礼包了"}});
  }
  // Recorded only after all checks have passed, so a refused claim doesn't use up the day's
  // package.
  djc.gifts_today.push_back(rule);
  djc.done_today.insert("gift");
  return Reply::json_reply({{"ret", 0},
                            {"msg", "领取成功，礼包将在24小时内发放到游戏中"},
                            {"data", {{"iruleId", rule}, {"sTask", member(*at, "sTask")}}}});
}

Reply wish_goods(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::gateway, "query_wish_goods_list");
  const std::string biz = form_decode(r.query.at("biz"));
  const auto it = ex.state.djc.wish_goods.find(biz);
  // Without goods for the biz, "data" is a bare empty array, not the object with "goods" and
  // "total" sent below.
  if (it == ex.state.djc.wish_goods.end()) {
    return Reply::json_reply({{"ret", 0}, {"msg", "ok"}, {"data", json::array()}});
  }
  return Reply::json_reply(
      {{"ret", 0}, {"msg", "ok"}, {"data", {{"goods", it->second}, {"total", it->second.size()}}}});
}

json wish_entry(const DjcWish& w) {
  return {{"sKeyId", w.sKeyId},
          {"sBizCode", w.sBizCode},
          {"bizName", w.bizName},
          {"iGoodsId", w.iGoodsId},
          {"sGoodsName", w.sGoodsName}};
}

Reply wish_list(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::gateway, "query_wish");
  if (r.query.at("appUid") != r.account.qq) {
    checks::reject(Shape::gateway, checks::kBadParameters, "参数错误：appUid",
                   fmt::format("appUid {} is not the cookie's account {}", r.query.at("appUid"), r.account.qq));
  }
  // The catalogue asks for page 1 of 5.
  json list = json::array();
  // Only the first five are listed while "total" counts them all: seven wishes give five entries
  // and total 7. make_wish inserts at the front, so the newest are the ones shown.
  for (std::size_t i = 0; i < r.account.djc.wishes.size() && i < 5; ++i) {
    list.push_back(wish_entry(r.account.djc.wishes[i]));
  }
  return Reply::json_reply(
      {{"ret", 0}, {"msg", "ok"}, {"data", {{"list", list}, {"total", r.account.djc.wishes.size()}}}});
}

Reply delete_wish(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::djc, "delete_wish");
  auto& wishes = r.account.djc.wishes;
  const std::string key = r.query.at("sKeyId");
  // Searches the logged-in account's wishes only, so a key belonging to another account is
  // answered as not existing.
  const auto it = std::find_if(wishes.begin(), wishes.end(), [&](const DjcWish& w) { return w.sKeyId == key; });
  if (it == wishes.end()) return Reply::json_reply({{"ret", "-1"}, {"msg", "心愿不存在"}});
  wishes.erase(it);
  return Reply::json_reply({{"ret", "0"}, {"msg", "删除成功"}});
}

// The goods item of a biz whose offer has this code, or nullptr.
const json* wished_goods(const State& state, const std::string& biz, const std::string& code) {
  const auto it = state.djc.wish_goods.find(biz);
  if (it == state.djc.wish_goods.end()) return nullptr;
  for (const json& goods : it->second) {
    // value() returns a copy, so `offer` dies with the loop; the pointer returned is to `goods`,
    // which lives in the state.
    for (const json& offer : goods.value("valiDate", json::array())) {
      if (member(offer, "code") == code) return &goods;
    }
  }
  return nullptr;
}

Reply make_wish(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::gateway, "make_wish");
  DjcAccountState& djc = djc_day_of(r.account);
  const auto& q = r.query;
  const std::string biz = form_decode(q.at("sBizCode"));
  // A closed biz answers with its own configured code, before any role is looked up.
  if (const auto closed = ex.state.djc.wish_closed.find(biz); closed != ex.state.djc.wish_closed.end()) {
    return Reply::json_reply({{"ret", closed->second}, {"msg", "该游戏暂未开放许愿"}});
  }
  const json* role = bound_role(djc, biz);
  if (role == nullptr) return Reply::json_reply({{"ret", -9001}, {"msg", "请先绑定该游戏的角色"}});
  const json info = role->value("sRoleInfo", json::object());

  // The role's type decides which of its fields the request must carry. Type "0" takes the zone
  // from serviceID, or from areaID if that is empty, and requires partition and platid to be
  // empty. Other types take the zone from channelID.
  const bool pc = member(info, "type") == "0";
  std::string zone = pc ? member(info, "serviceID") : member(info, "channelID");
  if (pc && zone.empty()) zone = member(info, "areaID");
  std::string partition;
  std::string platid;
  if (!pc) {
    // The first usable value wins: serviceID "0" with areaID "3" gives partition "3". If neither
    // is usable, the partition must be sent empty.
    for (const char* key : {"serviceID", "areaID"}) {
      const std::string v = member(info, key);
      if (!v.empty() && v != "0") {
        partition = v;
        break;
      }
    }
    platid = member(info, "systemID");
    // A negative systemID is expected as "0", so a role with "-1" needs platid=0.
    if (!platid.empty() && platid[0] == '-') platid = "0";
  }
  const bool lol = biz == "lol" && !member(info, "accountId").empty();
  expect_value("iZoneId", q.at("iZoneId"), zone);
  expect_value("partition", q.at("partition"), partition);
  expect_value("platid", q.at("platid"), platid);
  expect_value("sRoleId", q.at("sRoleId"), lol ? member(info, "accountId") : member(info, "roleCode"));
  // These three arrive form-encoded; anything else would not read back as the same text.
  expect_value("sRoleName", q.at("sRoleName"), form_encode(member(info, "roleName")));
  expect_value("sZoneDesc", q.at("sZoneDesc"), form_encode(member(info, "serviceName")));
  const std::string dream = form_decode(q.at("sGetterDream"));
  if (dream.empty()) {
    checks::reject(Shape::gateway, checks::kBadParameters, "参数错误：sGetterDream", "the wish has no dream text");
  }
  // The role has no dream text to compare with, so the decoded text is encoded again; this passes
  // only if the client's encoding is the one form_encode produces.
  expect_value("sGetterDream", q.at("sGetterDream"), form_encode(dream));

  const std::string code = q.at("iGoodsId");
  const json* goods = wished_goods(ex.state, biz, code);
  if (goods == nullptr) return Reply::json_reply({{"ret", -1}, {"msg", "该道具不支持许愿：" + code}});
  expect_value("iActionId", q.at("iActionId"), member(*goods, "type"));
  // A duplicate is the same goods code in the same biz; the same code under another biz is a
  // separate wish.
  for (const DjcWish& w : djc.wishes) {
    if (w.sBizCode == biz && w.iGoodsId == code) {
      return Reply::json_reply({{"ret", -8712}, {"msg", "您已经许愿过该道具了"}});
    }
  }

  DjcWish wish;
  // The account's qq followed by a counter of at least six digits: qq 12345 with counter 7 gives
  // "12345000007". The counter moves only here, after the checks, so refused wishes use no key.
  wish.sKeyId = fmt::format("{}{:06}", r.account.qq, djc.next_wish_key++);
  wish.sBizCode = biz;
  wish.bizName = member(info, "gameName");
  wish.iGoodsId = code;
  wish.sGoodsName = member(*goods, "propName");
  wish.request = json::object();
  for (const char* key : {"iActionId", "iGoodsId", "sBizCode", "partition", "iZoneId", "platid",
                          "sZoneDesc", "sRoleId", "sRoleName", "sGetterDream"}) {
    // Stored decoded, although the checks above compared some of these in encoded form.
    wish.request[key] = form_decode(q.at(key));
  }
  // Newest first, the order that wish_list pages through.
  djc.wishes.insert(djc.wishes.begin(), wish);
  djc.done_today.insert("wish");
  return Reply::json_reply({{"ret", 0}, {"msg", "许愿成功"}, {"data", {{"sKeyId", wish.sKeyId}}}});
}

}  // namespace

void register_djc_gifts(Router& router) {
  router.add_gateway(catalogue::service_of(catalogue::entry("query_game_gift_bags")), package_list);
  router.add_gateway(catalogue::service_of(catalogue::entry("recieve_game_gift")), receive_package);
  router.add_gateway(catalogue::service_of(catalogue::entry("query_wish_goods_list")), wish_goods);
  router.add_gateway(catalogue::service_of(catalogue::entry("query_wish")), wish_list);
  // This entry is routed by host, method and path, not by a gateway service, and its handler
  // accordingly replies in the djc shape with "ret" as text.
  const auto& del = catalogue::entry("delete_wish");
  router.add(del.host_setting, del.method, del.path, delete_wish);
  router.add_gateway(catalogue::service_of(catalogue::entry("make_wish")), make_wish);
}

}  // namespace kestrix::sim
