#include "xinyue/records.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/files.h"
#include "core/http_client.h"
#include "core/nesting_depth.h"
#include "core/text.h"
#include "service/network.h"

namespace kestrix {

namespace {

std::int64_t output_int(const Json& modRet, const char* key) { return read_int(modRet.at(key)); }

const std::string& output_text(const Json& modRet, const char* key) {
  return modRet.at(key).get_ref<const std::string&>();
}

// The team id of `teamid`: a text, or the last element of a list (empty for an empty list).
std::string team_id_of(const Json& teamid) {
  if (teamid.is_string()) return teamid.get<std::string>();
  if (teamid.is_array()) return teamid.empty() ? "" : teamid.back().get<std::string>();
  throw std::runtime_error("心悦队伍信息中的teamid既不是文本也不是列表：" + teamid.dump());
}

XinYueTeamMember parse_member(const Json& text) {
  const std::string& member_text = text.get_ref<const std::string&>();
  // The member's values are copied and logged, which recurse once per level.
  if (json_nesting_depth(member_text) > kMaxNestingDepth) {
    throw ReplyError(fmt::format("心悦队伍成员信息的嵌套超过{}层：{}", kMaxNestingDepth,
                                 utf8_prefix(member_text, 200)));
  }
  const Json info = Json::parse(member_text);
  XinYueTeamMember member;
  member.qq = info.at("sqq");
  member.nickname = http::form_decode(info.at("nickname").get_ref<const std::string&>());
  member.score = info.at("score");
  return member;
}

}  // namespace

std::string xinyue_level_name(std::int64_t xytype) {
  return xytype < 5 ? fmt::format("游戏家G{}", xytype) : fmt::format("心悦VIP{}", xytype - 4);
}

XinYueInfo make_xinyue_info(const Json& modRet) {
  XinYueInfo info;
  info.score = output_int(modRet, "sOutValue1");
  info.ysb = output_int(modRet, "sOutValue2");
  info.xytype = output_int(modRet, "sOutValue3");
  info.xytype_str = xinyue_level_name(info.xytype);
  info.is_special_member = output_int(modRet, "sOutValue4") == 1;
  info.username = http::form_decode(output_text(modRet, "sOutValue5"));
  info.usericon_url = output_text(modRet, "sOutValue6");
  return info;
}

XinYueItemInfo make_xinyue_item_info(const Json& modRet) {
  XinYueItemInfo items;
  items.total_obtain_two_score = output_text(modRet, "sOutValue1");
  items.total_obtain_free_do = output_text(modRet, "sOutValue3");
  items.used_free_do = output_text(modRet, "sOutValue4");
  items.used_two_score = output_text(modRet, "sOutValue5");
  items.total_obtain_refresh = output_text(modRet, "sOutValue6");
  items.used_refresh = output_text(modRet, "sOutValue7");
  items.free_do_cards = read_int(items.total_obtain_free_do) - read_int(items.used_free_do);
  items.two_score_cards = read_int(items.total_obtain_two_score) - read_int(items.used_two_score);
  items.refresh_cards = read_int(items.total_obtain_refresh) - read_int(items.used_refresh);
  return items;
}

XinYueTeamInfo parse_teaminfo(const Json& jdata) {
  XinYueTeamInfo team;
  team.result = read_int(jdata.at("result"));
  if (team.result != 0) return team;
  team.score = jdata.at("score");
  team.id = team_id_of(jdata.at("teamid"));
  for (const Json& text : jdata.at("teaminfo")) team.members.push_back(parse_member(text));
  return team;
}

std::string json_scalar_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace kestrix
