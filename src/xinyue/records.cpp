#include "xinyue/records.h"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "core/files.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/nesting_depth.h"
#include "core/text.h"
#include "service/network.h"
#include "service/reply.h"

namespace kestrix {

namespace {

constexpr std::string_view kModRet = "modRet";
constexpr std::string_view kJData = "modRet.jData";

// The team id of `teamid`: a text, or the last element of a list (empty for an empty list).
std::string team_id_of(const Json& jdata, std::string_view ctx) {
  const Json& teamid = reply_member(jdata, ctx, "teamid", kJData);
  if (teamid.is_array()) {
    // An empty list has to leave here: back() on it is undefined, and size() - 1 would wrap
    // around.
    if (teamid.empty()) return "";
    return reply_text(teamid.back(), ctx, "", fmt::format("{}.teamid[{}]", kJData, teamid.size() - 1));
  }
  if (!teamid.is_string()) {
    throw ReplyError(fmt::format("{}：回复中的 {}.teamid 应为文本或列表，实际为 {}", step_name(ctx), kJData,
                                 teamid.type_name()));
  }
  return teamid.get<std::string>();
}

// A member arrives as JSON text inside the JSON answer, so it takes a second parse. `where` is its
// path, such as modRet.jData.teaminfo[0].
XinYueTeamMember parse_member(const Json& text, std::string_view ctx, const std::string& where) {
  const std::string& member_text = reply_text(text, ctx, "", where);
  // The member's values are copied and logged, which recurse once per level.
  if (json_nesting_depth(member_text) > kMaxNestingDepth) {
    throw ReplyError(fmt::format("{}：回复中的 {} 嵌套超过{}层：{}", step_name(ctx), where, kMaxNestingDepth,
                                 utf8_prefix(member_text, 200)));
  }
  // With `false` a bad text gives a discarded value instead of a parse exception, so the error
  // below can name the member and quote the text.
  const Json info = Json::parse(member_text, nullptr, false);
  if (info.is_discarded()) {
    throw ReplyError(fmt::format("{}：回复中的 {} 不是 JSON：{}", step_name(ctx), where,
                                 utf8_prefix(member_text, 200)));
  }
  XinYueTeamMember member;
  member.qq = reply_member(info, ctx, "sqq", where);
  member.nickname = http::form_decode(reply_text(info, ctx, "nickname", where));
  member.score = reply_member(info, ctx, "score", where);
  return member;
}

}  // namespace

std::string xinyue_level_name(std::int64_t xytype) {
  return xytype < 5 ? fmt::format("游戏家G{}", xytype) : fmt::format("心悦VIP{}", xytype - 4);
}

XinYueInfo make_xinyue_info(const Json& modRet, std::string_view ctx) {
  XinYueInfo info;
  info.score = reply_int(modRet, ctx, "sOutValue1", kModRet);
  info.ysb = reply_int(modRet, ctx, "sOutValue2", kModRet);
  info.xytype = reply_int(modRet, ctx, "sOutValue3", kModRet);
  info.xytype_str = xinyue_level_name(info.xytype);
  info.is_special_member = reply_int(modRet, ctx, "sOutValue4", kModRet) == 1;
  info.username = http::form_decode(reply_text(modRet, ctx, "sOutValue5", kModRet));
  info.usericon_url = reply_text(modRet, ctx, "sOutValue6", kModRet);
  return info;
}

XinYueItemInfo make_xinyue_item_info(const Json& modRet, std::string_view ctx) {
  XinYueItemInfo items;
  items.total_obtain_two_score = reply_text(modRet, ctx, "sOutValue1", kModRet);
  items.total_obtain_free_do = reply_text(modRet, ctx, "sOutValue3", kModRet);
  items.used_free_do = reply_text(modRet, ctx, "sOutValue4", kModRet);
  items.used_two_score = reply_text(modRet, ctx, "sOutValue5", kModRet);
  items.total_obtain_refresh = reply_text(modRet, ctx, "sOutValue6", kModRet);
  items.used_refresh = reply_text(modRet, ctx, "sOutValue7", kModRet);
  // The counters are read a second time, now as numbers. With sOutValue3 "10" and sOutValue4 "7",
  // free_do_cards is 3; the difference is not clamped at zero.
  const auto count = [&](const char* key) { return reply_int(modRet, ctx, key, kModRet); };
  items.free_do_cards = count("sOutValue3") - count("sOutValue4");
  items.two_score_cards = count("sOutValue1") - count("sOutValue5");
  items.refresh_cards = count("sOutValue6") - count("sOutValue7");
  return items;
}

XinYueTeamInfo parse_teaminfo(const Json& jdata, std::string_view ctx) {
  XinYueTeamInfo team;
  team.result = reply_int(jdata, ctx, "result", kJData);
  // A refusal keeps the defaults, above all the empty id, which callers test to learn that there
  // is no team.
  if (team.result != 0) return team;
  team.score = reply_member(jdata, ctx, "score", kJData);
  team.id = team_id_of(jdata, ctx);
  const Json& teaminfo = reply_list(jdata, ctx, "teaminfo", kJData);
  for (std::size_t i = 0; i < teaminfo.size(); ++i) {
    team.members.push_back(parse_member(teaminfo[i], ctx, fmt::format("{}.teaminfo[{}]", kJData, i)));
  }
  return team;
}

std::string json_scalar_text(const Json& value) {
  // dump() would put quotes around a text; a number 12 becomes "12" and null becomes "null".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace kestrix
