// What the DJC app service remembers besides the sign-in: per account the roles bound in the
// app, the day's task progress and claimed rewards, the wishes and the exchanges; service-wide
// the gift packages of each game, the goods that can be wished for, the goods sold for beans,
// and the games whose wishes are closed.
//
// Scenario keys. In an account, "djc": {"roles": [...], "roles_bound_later": [...],
// "bind_after_queries": N, "exchange_refusals": N, "wishes": [{"sKeyId", "sBizCode", "bizName",
// "iGoodsId", "sGoodsName"}], "done_today": [...], "rewards_taken_today": [...],
// "gifts_today": [...], "exchanged": [...]}; a role is a sample's biz code ("dnf", "yxzj",
// "jx3", "lol", "cf"), {"sample": code, ...members merged over it...} or a whole bind-list
// element. An account without "roles" has the dnf and yxzj samples bound. At the top level,
// "djc": {"gift_packages": {biz: [...]}, "wish_goods": {biz: [...]}, "wish_closed": {biz: ret},
// "shop_goods": {id: {"name", "price"}}}; each map given replaces its default whole.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "field_table.h"

namespace kestrix::sim {

using json = nlohmann::ordered_json;

// One wish of an account's wish list.
struct DjcWish {
  std::string sKeyId;
  std::string sBizCode;
  std::string bizName;
  std::string iGoodsId;
  std::string sGoodsName;
  json request;  // the decoded values the wish was made with

  static const FieldTable<DjcWish>& fields();
};

// The DJC app's memory of one account.
struct DjcAccountState {
  // Bind-list elements as the service sends them (sBizCode, sOpenId, sRoleInfo, dtUpdateTime).
  std::vector<json> roles;
  // Roles that get bound once the bind list has been asked for `bind_after_queries` times
  // (the user binding them while the program waits); empty when nothing is pending.
  std::vector<json> roles_bound_later;
  int bind_after_queries = 0;
  int bind_list_queries = 0;

  // The day the task progress below belongs to (local YYYYMMDD); a new day starts it again.
  std::string task_day;
  std::set<std::string> done_today;           // "activity_center", "gift", "wish", "exchange"
  std::set<std::string> rewards_taken_today;  // task rule ids
  std::vector<std::string> gifts_today;       // package rule ids received today

  std::vector<DjcWish> wishes;  // newest first, as the wish list shows them
  int next_wish_key = 1;

  int exchange_refusals = 0;            // the next exchange attempts answered -9905
  std::vector<std::string> exchanged;   // goods ids of the exchanges that went through

  DjcAccountState();
  static const FieldTable<DjcAccountState>& fields();
};

// The DJC app's service-wide data.
struct DjcServiceSettings {
  std::map<std::string, json> gift_packages;  // biz code -> package list (app.package.list)
  std::map<std::string, json> wish_goods;     // biz code -> goods list (app.goods.list)
  std::map<std::string, json> wish_closed;    // biz code -> the `ret` that refuses its wishes
  std::map<std::string, json> shop_goods;     // goods id -> {"name", "price"} sold for beans

  DjcServiceSettings();
  // Each map given replaces its default whole.
  static const FieldTable<DjcServiceSettings>& fields();
};

// A bind-list element: a sample role's biz code ("dnf", "yxzj", "jx3", "lol", "cf"), an object
// {"sample": code, ...members merged over the sample...}, or any other object taken as it is.
json djc_role_from_json(const json& v);
// The sample bind-list element of a biz code; throws std::invalid_argument for unknown codes.
json djc_sample_role(const std::string& bizcode);

// Starts the day's task progress again when the local date has moved on.
void roll_djc_day(DjcAccountState& s, const std::string& today);

}  // namespace kestrix::sim
