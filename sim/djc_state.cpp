#include "djc_state.h"

#include <stdexcept>

#include <fmt/format.h>

#include "scenario_reader.h"
#include "state.h"

namespace kestrix::sim {

namespace {

// Roles given as biz codes, samples with changes or whole bind-list elements.
Field<DjcAccountState> roles_field(std::string name, std::vector<json> DjcAccountState::*member) {
  return {std::move(name),
          [member](DjcAccountState& s, const json& v, const std::string& key) {
            std::vector<json> roles;
            for (const json& e : array_of(v, key)) roles.push_back(djc_role_from_json(e));
            s.*member = std::move(roles);
          },
          [member](const DjcAccountState& s) { return json(s.*member); }};
}

// All values are text, numeric ids included, and the parameters are all const char*, so the
// compiler cannot catch two swapped arguments. ext_param and isHasService are the same for each
// sample.
json role_info(const char* accountId, const char* areaID, const char* areaName, const char* bizCode,
               const char* channelID, const char* channelKey, const char* channelName,
               const char* gameName, const char* roleCode, const char* roleName,
               const char* serviceID, const char* serviceName, const char* systemID,
               const char* systemKey, const char* type) {
  return {{"accountId", accountId},     {"areaID", areaID},         {"areaName", areaName},
          {"bizCode", bizCode},         {"channelID", channelID},   {"channelKey", channelKey},
          {"channelName", channelName}, {"ext_param", ""},          {"gameName", gameName},
          {"isHasService", "1"},        {"roleCode", roleCode},     {"roleName", roleName},
          {"serviceID", serviceID},     {"serviceName", serviceName}, {"systemID", systemID},
          {"systemKey", systemKey},     {"type", type}};
}

// Built once on first use and shared afterwards. Callers get a const reference, and
// djc_sample_role hands out copies, so changing a bound role leaves the sample as it was.
const std::map<std::string, json>& sample_roles() {
  static const std::map<std::string, json> samples = [] {
    std::map<std::string, json> m;
    auto add = [&m](const char* code, json info, const char* when) {
      m[code] = {{"sBizCode", code}, {"sOpenId", ""}, {"sRoleInfo", std::move(info)}, {"dtUpdateTime", when}};
    };
    add("dnf", role_info("", "11", "浙江", "dnf", "", "", "", "地下城与勇士", "2668941", "剑魂小明", "11",
                         "浙江一区", "", "", "0"),
        "2020-09-01 10:12:30");
    add("yxzj", role_info("", "1", "手Q", "yxzj", "2", "qq", "手Q", "王者荣耀", "1053287416",
                          "不知火舞 小明", "1021", "手Q105区 新区", "1", "android", "1"),
        "2020-09-02 21:40:05");
    add("jx3", role_info("6252300212101239822", "20001", "梦江南", "jx3", "2", "qq", "手Q",
                         "剑网3:指尖江湖", "6252300212101239822", "Velmor", "20001", "梦江南", "1",
                         "android", "1"),
        "2020-08-23 06:38:04");
    add("lol", role_info("2940181356", "1", "艾欧尼亚", "lol", "", "", "", "英雄联盟", "4011739",
                         "疾风剑豪", "1", "艾欧尼亚", "", "", "0"),
        "2020-10-11 08:00:00");
    add("cf", role_info("", "2", "电信一区", "cf", "", "", "", "穿越火线", "80523311", "狙神小明", "2",
                        "电信一区", "", "", "0"),
        "2020-10-12 09:30:00");
    return m;
  }();
  return samples;
}

// Seven daily packages of the seven-day sign-in (category 10, sorted by iSort from Monday on),
// listed in another order, with packages of other categories in between.
json default_packages(int rule_base, const std::string& game) {
  static const char* days[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
  static const int listing_order[] = {3, 0, 6, 1, 5, 2, 4};
  json list = json::array();
  // Ids rule_base + 90 and + 91 go to the other categories, clear of the + 1 to + 7 used by the
  // daily packages.
  list.push_back({{"iruleId", std::to_string(rule_base + 90)}, {"sTask", game + "新手礼包"},
                  {"iCategory", "3"}, {"iSort", 0}, {"iStatus", "0"}});
  for (int n = 0; n < 7; ++n) {
    // With rule_base 20010, n = 0 gives day 3: rule id 20014, 周四, iSort 4. The id and iSort follow
    // the weekday rather than the position, so a reader has to sort by iSort to get Monday first.
    const int day = listing_order[n];
    list.push_back({{"iruleId", std::to_string(rule_base + day + 1)},
                    {"sTask", fmt::format("七日签到{}礼包", days[day])},
                    {"iCategory", "10"},
                    {"iSort", day + 1},
                    {"iStatus", "0"}});
    if (n == 3) {
      list.push_back({{"iruleId", std::to_string(rule_base + 91)}, {"sTask", game + "每周礼包"},
                      {"iCategory", "11"}, {"iSort", 1}, {"iStatus", "0"}});
    }
  }
  return list;
}

// Each offer pair becomes one valiDate element with its own code and duration, so 英雄·云中君 gets two,
// 24081 for 永久 and 24082 for 7天. gameCode and busId are fixed to yxzj, so goods of another game
// need more than a new propId.
json goods_item(const char* propId, const char* propName, const char* type,
                std::vector<std::pair<const char*, const char*>> offers) {
  json valiDate = json::array();
  for (const auto& [code, day] : offers) {
    valiDate.push_back({{"day", day}, {"name", day}, {"pic", ""}, {"picMid", nullptr}, {"code", code},
                        {"gameCode", "yxzj"}, {"sendType", 0}, {"oldPrice", "1200"},
                        {"curPrice", "1200"}, {"iGoldPrice", "0"}, {"iDqPrice", "0"},
                        {"rushBegin", "0000-00-00 00:00:00"}, {"rushEnd", "0000-00-00 00:00:00"},
                        {"isMobile", 1}, {"waterMark", 0}, {"label", ""}, {"left", "-1"},
                        {"bought", "0"}, {"todayBought", 0}, {"award", {{"list", json::array()}}}});
  }
  return {{"type", type},
          {"actId", ""},
          {"propId", propId},
          {"propName", propName},
          {"busId", "yxzj"},
          {"propDesc", std::string(propName) + "，许愿后好友可以帮你实现"},
          {"propImg", std::string("https://game.gtimg.cn/images/daoju/app/yxzj/") + propId + ".png"},
          {"limitPerOrder", "1"},
          {"totalLimit", "0"},
          {"recommend", "1"},
          {"valiDate", std::move(valiDate)},
          {"heroSkin", json::array()},
          {"related", false},
          {"category", {{"mainCategory", "2"}, {"subCategory", "14"}}},
          {"isCombinPkg", 0},
          {"IsOwn", 0}};
}

}  // namespace

const FieldTable<DjcWish>& DjcWish::fields() {
  static const FieldTable<DjcWish> table{
      {.where = "wishes", .not_object = "each wish must be an object", .field_prefix = "wishes.",
       .unknown_prefix = "wishes."},
      {field("sKeyId", &DjcWish::sKeyId), field("sBizCode", &DjcWish::sBizCode),
       field("bizName", &DjcWish::bizName), field("iGoodsId", &DjcWish::iGoodsId),
       field("sGoodsName", &DjcWish::sGoodsName), field("request", &DjcWish::request)},
      [](DjcWish& w) {
        if (w.sKeyId.empty()) bad("wishes", "a wish needs sKeyId");
      }};
  return table;
}

const FieldTable<DjcAccountState>& DjcAccountState::fields() {
  using S = DjcAccountState;
  static const FieldTable<S> table{
      {.where = "account"},
      {roles_field("roles", &S::roles), roles_field("roles_bound_later", &S::roles_bound_later),
       field("bind_after_queries", &S::bind_after_queries), field("bind_list_queries", &S::bind_list_queries),
       field("task_day", &S::task_day), field("done_today", &S::done_today),
       field("rewards_taken_today", &S::rewards_taken_today), field("gifts_today", &S::gifts_today),
       field("wishes", &S::wishes), field("next_wish_key", &S::next_wish_key),
       field("exchange_refusals", &S::exchange_refusals), field("exchanged", &S::exchanged)},
      [](S& s) {
        // Progress given without its day belongs to today.
        const bool progress = !s.done_today.empty() || !s.rewards_taken_today.empty() || !s.gifts_today.empty();
        if (s.task_day.empty() && progress) s.task_day = this_day();
      }};
  return table;
}

const FieldTable<DjcServiceSettings>& DjcServiceSettings::fields() {
  using S = DjcServiceSettings;
  static const FieldTable<S> table{{.where = "settings"},
                                   {field("gift_packages", &S::gift_packages), field("wish_goods", &S::wish_goods),
                                    field("wish_closed", &S::wish_closed), field("shop_goods", &S::shop_goods)}};
  return table;
}

json djc_sample_role(const std::string& bizcode) {
  const auto it = sample_roles().find(bizcode);
  if (it == sample_roles().end()) bad("roles", "no sample role for biz code " + bizcode);
  return it->second;
}

// A string or a "sample" member starts from a sample; an object without "sample" is returned
// unchanged, even if it lacks members such as sBizCode.
json djc_role_from_json(const json& v) {
  if (v.is_string()) return djc_sample_role(v.get<std::string>());
  if (!v.is_object()) bad("roles", "a role is a biz code or an object");
  if (!v.contains("sample")) return v;
  json role = djc_sample_role(text_of(v.at("sample"), "roles.sample"));
  json changes = v;
  // Removed before merging, or it would end up as a member of the role.
  changes.erase("sample");
  // Merge patch works member by member: {"sample": "dnf", "sRoleInfo": {"roleName": "A"}} changes
  // the name and keeps serviceID 11. A null value deletes its member.
  role.merge_patch(changes);
  return role;
}

DjcAccountState::DjcAccountState() : roles{djc_sample_role("dnf"), djc_sample_role("yxzj")} {}

DjcServiceSettings::DjcServiceSettings() {
  gift_packages["yxzj"] = default_packages(20010, "王者荣耀");
  gift_packages["jx3"] = default_packages(30010, "剑网3:指尖江湖");
  wish_goods["yxzj"] = json::array({goods_item("24075", "星元皮肤·王昭君", "3", {{"24075", "永久"}}),
                                    goods_item("24081", "英雄·云中君", "3",
                                               {{"24081", "永久"}, {"24082", "7天"}})});
  shop_goods["753"] = {{"name", "装备品级调整箱（5个）"}, {"price", 10}};
  shop_goods["755"] = {{"name", "魔界抗疲劳秘药（10点）"}, {"price", 20}};
  shop_goods["107"] = {{"name", "达人之契约（3天）"}, {"price", 30}};
}

void roll_djc_day(DjcAccountState& s, const std::string& today) {
  // Compares for equality, not order, so a clock set back also starts a new day.
  if (s.task_day == today) return;
  s.task_day = today;
  // Only the per-day progress is emptied; wishes, exchanged and exchange_refusals carry over.
  s.done_today.clear();
  s.rewards_taken_today.clear();
  s.gifts_today.clear();
}

}  // namespace kestrix::sim
