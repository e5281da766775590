/*
 * Turns service replies and bound roles into decisions and request values, without sending
 * requests, logging or keeping state. Reply lists are filtered into the sign-in rules to claim and
 * into the ordered gift packages, from which weekday_index picks today's. For a wish, a role and a
 * goods item become the named values of the request. Malformed replies throw ReplyError with the
 * step's label and the element's position. is_integer_text lets a caller test a role beforehand,
 * since wish_parameters throws where the caller may prefer to warn and skip.
 */
#include "djc/rules.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/http_client.h"
#include "service/network.h"
#include "service/reply.h"

namespace kestrix {

std::string json_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Compact output without indentation. The `replace` handler substitutes invalid UTF-8 instead of
  // throwing, so a damaged reply can still be logged.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_empty_value(const Json& value) {
  // The test goes by JSON type, so the number 0 is empty but the text "0" is not.
  switch (value.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value == 0;
    case Json::value_t::string: return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return value.empty();
    default: return false;
  }
}

std::vector<Json> sign_rewards_to_claim(const Json& rules, std::int64_t signed_days, std::string_view ctx) {
  std::vector<Json> claim;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string where = fmt::format("data[{}]", i);
    const Json& rule = reply_object(rules[i], ctx, "", where);
    // Looked up with find() because a rule without `iCanUse` is simply skipped, not an error.
    const auto can_use = rule.find("iCanUse");
    // Only the JSON number 1 marks a claimable rule; the text "1" does not.
    if (can_use == rule.end() || !can_use->is_number() || *can_use != 1) continue;
    // Called only for its exception: a rule that gets into the result is known to have `iFlowId`.
    // With 7 signed days, rules for 3 and 7 days are kept and one for 15 is not.
    reply_member(rule, ctx, "iFlowId", where);
    if (signed_days >= reply_int(rule, ctx, "iDays", where)) claim.push_back(rule);
  }
  return claim;
}

std::vector<MobileGameGiftInfo> seven_day_sign_in_gifts(const Json& packages, std::string_view ctx) {
  struct Package {
    // Points into `packages`, which outlives this local list. Numeric keys put 2 before 10, but
    // the texts "10" and "2" sort with "10" first; equal keys keep the reply's order.
    const Json* sort_key;
    MobileGameGiftInfo gift;
  };
  std::vector<Package> sign_in;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const std::string where = fmt::format("data.list.data[{}]", i);
    const Json& package = packages[i];
    // Packages of another category are dropped before their other members are read, so those may
    // be missing there.
    if (reply_int(package, ctx, "iCategory", where) != 10) continue;
    sign_in.push_back({&reply_member(package, ctx, "iSort", where),
                       {json_text(reply_member(package, ctx, "sTask", where)),
                        json_text(reply_member(package, ctx, "iruleId", where))}});
  }
  // Json's own order compares numbers by value and texts as texts (numbers before texts).
  std::stable_sort(sign_in.begin(), sign_in.end(),
                   [](const Package& a, const Package& b) { return *a.sort_key < *b.sort_key; });
  std::vector<MobileGameGiftInfo> gifts;
  gifts.reserve(sign_in.size());
  for (Package& package : sign_in) gifts.push_back(std::move(package.gift));
  return gifts;
}

// tm_wday counts from Sunday 0: Sunday gives (0 + 6) % 7 = 6 and Monday (1 + 6) % 7 = 0.
int weekday_index(const std::tm& local_time) { return (local_time.tm_wday + 6) % 7; }

bool is_integer_text(const std::string& text) {
  try {
    // Uses the same reader as wish_parameters, so a text accepted here also converts there.
    read_int(Json(text));
    return true;
  } catch (const ReplyError&) {
    return false;
  }
}

namespace {

// The zone of a mobile-game role: its server, else its area; "0" counts as none.
std::string mobile_partition(const RoleInfo& role) {
  // A server of "0" with area "12" gives "12"; when neither is usable the partition stays empty.
  if (!role.serviceID.empty() && role.serviceID != "0") return role.serviceID;
  if (!role.areaID.empty() && role.areaID != "0") return role.areaID;
  return "";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> wish_parameters(const RoleInfo& role,
                                                                  const GoodsInfo& goods) {
  if (goods.valiDate.empty()) {
    throw std::invalid_argument("the goods item " + goods.propId + " has no offer (valiDate)");
  }
  const bool pc_role = role.type == "0";
  std::string zone_id;
  std::string partition;
  std::string platid;
  if (pc_role) {
    // Only an empty server falls back to the area here; a server of "0" is kept, unlike in
    // mobile_partition. `partition` and `platid` stay empty for such a role.
    zone_id = role.serviceID.empty() ? role.areaID : role.serviceID;
  } else {
    if (!is_integer_text(role.systemID)) {
      throw std::invalid_argument("the role's systemID \"" + role.systemID + "\" is not an integer");
    }
    zone_id = role.channelID;
    partition = mobile_partition(role);
    // A negative platform becomes "0", so "-1" is sent as "0"; any other value keeps its original
    // text, so "1" stays "1".
    platid = read_int(Json(role.systemID)) < 0 ? "0" : role.systemID;
  }
  const bool lol_account = role.bizCode == "lol" && !role.accountId.empty();
  // The names must match the placeholders of DjcUrls::make_wish. Fields left empty are still
  // passed, so each placeholder has a value.
  return {
      {"iActionId", goods.type},
      {"iGoodsId", goods.valiDate.front().code},
      {"sBizCode", role.bizCode},
      {"iZoneId", zone_id},
      {"partition", partition},
      {"platid", platid},
      {"sZoneDesc", http::form_encode(role.serviceName)},
      {"sRoleId", lol_account ? role.accountId : role.roleCode},
      {"sRoleName", http::form_encode(role.roleName)},
      {"sGetterDream", http::form_encode(wish_dream_text)},
  };
}

}  // namespace kestrix
