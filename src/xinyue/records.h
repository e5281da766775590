// Records of the XinYue club's answers: the member's club information and item cards, and a
// club team with its members. Each is made from the `modRet` (or its `jData`) of a flow of the
// club's privilege area and logs itself in the common record form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/record.h"
#include "core/json.h"

namespace kestrix {

// The member's club information (flow 512411).
struct XinYueInfo : Record<XinYueInfo> {
  std::int64_t score = 0;   // achievement points
  std::int64_t ysb = 0;
  std::int64_t xytype = 1;  // club level: 1-4 the G levels, 5 and above VIP (5 is VIP1)
  std::string xytype_str;   // "游戏家G{}" or "心悦VIP{}"
  bool is_special_member = false;
  std::string username;     // form-decoded
  std::string usericon_url;

  KFIELDS(KFIELD(score), KFIELD(ysb), KFIELD(xytype), KFIELD(xytype_str), KFIELD(is_special_member),
          KFIELD(username), KFIELD(usericon_url))
};

// The name of a club level: "游戏家G{level}" below 5, else "心悦VIP{level - 4}".
std::string xinyue_level_name(std::int64_t xytype);

// The club information from the `modRet` of flow 512411: sOutValue1 to sOutValue6. Throws
// ReplyError naming the step `ctx` and the output when an output is missing or a number isn't
// decimal.
XinYueInfo make_xinyue_info(const Json& modRet, std::string_view ctx);

// The member's item cards (flow 512407): the cards left of each kind, and the counters as received.
struct XinYueItemInfo : Record<XinYueItemInfo> {
  std::int64_t free_do_cards = 0;      // "免做卡"
  std::int64_t two_score_cards = 0;    // "双倍卡"
  std::int64_t refresh_cards = 0;      // "刷新卡"
  std::string total_obtain_two_score;  // sOutValue1
  std::string used_two_score;          // sOutValue5
  std::string total_obtain_free_do;    // sOutValue3
  std::string used_free_do;            // sOutValue4
  std::string total_obtain_refresh;    // sOutValue6
  std::string used_refresh;            // sOutValue7

  KFIELDS(field("免做卡", &Self::free_do_cards), field("双倍卡", &Self::two_score_cards),
          field("刷新卡", &Self::refresh_cards), KFIELD(total_obtain_two_score), KFIELD(used_two_score),
          KFIELD(total_obtain_free_do), KFIELD(used_free_do), KFIELD(total_obtain_refresh),
          KFIELD(used_refresh))
};

// The item cards from the `modRet` of flow 512407. Throws ReplyError naming the step `ctx` and
// the counter when a counter is missing, isn't a text or isn't decimal.
XinYueItemInfo make_xinyue_item_info(const Json& modRet, std::string_view ctx);

// One member of a club team.
struct XinYueTeamMember : Record<XinYueTeamMember> {
  Json qq;              // as delivered
  std::string nickname;  // form-decoded
  Json score;           // as delivered

  KFIELDS(KFIELD(qq), KFIELD(nickname), KFIELD(score))
};

// A club team, or the service's refusal to give one.
struct XinYueTeamInfo : Record<XinYueTeamInfo> {
  std::int64_t result = 0;  // 0 when the service returned a team
  std::string id;           // the club's team id; empty without a team
  Json score = 0;           // the week's points, as delivered
  std::vector<XinYueTeamMember> members;

  KFIELDS(KFIELD(result), KFIELD(id), KFIELD(score), KFIELD(members))
};

// The team record of a team flow's `jData`: `result` always; when it is 0 also `score`, the id
// (`teamid` as a text, or the last text of a list) and one member per JSON text of `teaminfo`
// (`sqq`, form-encoded `nickname`, `score`). Throws ReplyError naming the step `ctx` and the
// member when a member it reads is missing or malformed, or a member text is not JSON or nested
// deeper than kMaxNestingDepth.
XinYueTeamInfo parse_teaminfo(const Json& jdata, std::string_view ctx);

// A JSON value as a table cell or message shows it: a text as it is, anything else as JSON.
std::string json_scalar_text(const Json& value);

}  // namespace kestrix
