// The XinYue club's privilege area (AMS activity 166962): the member's club information, item
// cards and whitelist status; the weekly and monthly gifts by club level, each taken once in its
// period; the cumulative chest; task flows that give achievement points once a day (and to the
// member's team, up to its goal); the team reward. The team flows are in xinyue_teams.cpp.
//
// `lqlevel` is checked as the club checks it: below level 5 the page sends 1, from 5 on the
// level itself. Claims, tasks and the team reward need that level; the queries and team flows are
// sent with 1 whatever the level, and accept nothing else (the team query that the team-award
// phase sends with the level accepts both).
#include <fmt/format.h>

#include "ams.h"
#include "checks.h"
#include "family_store.h"
#include "query.h"
#include "services.h"
#include "state.h"
#include "xinyue_flows.h"

namespace kestrix::sim {

namespace {


Reply club_info(Exchange& ex, ClubState&, ClubMember& m) {
  std::string icon = m.usericon_url.empty()
                         ? "https://" + ex.sim.settings.host_value("xinyue_site_host") + "/icon/" + m.qq + ".png"
                         : m.usericon_url;
  return ams_success("MODULE OK", {{"sOutValue1", std::to_string(m.score)},
                                   {"sOutValue2", std::to_string(m.ysb)},
                                   {"sOutValue3", std::to_string(m.xytype)},
                                   {"sOutValue4", m.is_special_member ? "1" : "0"},
                                   {"sOutValue5", form_encode(member_name(m))},
                                   {"sOutValue6", icon}});
}

Reply item_cards(Exchange&, ClubState&, ClubMember& m) {
  return ams_success("MODULE OK", {{"sOutValue1", std::to_string(m.items.total_obtain_two_score)},
                                   {"sOutValue2", "0"},
                                   {"sOutValue3", std::to_string(m.items.total_obtain_free_do)},
                                   {"sOutValue4", std::to_string(m.items.used_free_do)},
                                   {"sOutValue5", std::to_string(m.items.used_two_score)},
                                   {"sOutValue6", std::to_string(m.items.total_obtain_refresh)},
                                   {"sOutValue7", std::to_string(m.items.used_refresh)}});
}

Reply whitelist(Exchange&, ClubState&, ClubMember& m) {
  return ams_success("MODULE OK", {{"sOutValue1", m.whitelist ? "1" : "0"}});
}

// Who may take a gift.
enum class GiftFor { g_levels, whitelisted, other_vip, everyone };

struct Gift {
  const char* flow;
  const char* name;
  bool weekly;  // else monthly
  GiftFor who;
};

constexpr Gift kGifts[] = {
    {"513581", "Y600周礼包_特邀会员", true, GiftFor::g_levels},
    {"673270", "月礼包_特邀会员_20200610后使用", false, GiftFor::g_levels},
    {"673262", "周礼包_白名单用户", true, GiftFor::whitelisted},
    {"673264", "月礼包_白名单用户", false, GiftFor::whitelisted},
    {"513573", "Y600周礼包", true, GiftFor::other_vip},
    {"673269", "月礼包_20200610后使用", false, GiftFor::other_vip},
    {"513585", "累计宝箱", true, GiftFor::everyone},
};

// Why the member can't have the gift ("" when it can).
std::string gift_refusal(const Gift& g, const ClubMember& m) {
  switch (g.who) {
    case GiftFor::g_levels: return m.xytype < 5 ? "" : "该礼包仅限游戏家会员领取";
    case GiftFor::whitelisted:
      if (m.xytype < 5) return "该礼包仅限心悦VIP会员领取";
      return m.whitelist ? "" : "该礼包仅限白名单用户领取";
    case GiftFor::other_vip:
      if (m.xytype < 5) return "该礼包仅限心悦VIP会员领取";
      return m.whitelist ? "白名单用户请领取白名单专属礼包" : "";
    case GiftFor::everyone: return "";
  }
  return "";
}

MemberHandler gift(const Gift& g) {
  return [&g](Exchange&, ClubState&, ClubMember& m) {
    if (std::string why = gift_refusal(g, m); !why.empty()) return ams_refusal(kRefused, why);
    PeriodSet& taken = g.weekly ? m.weekly_gifts : m.monthly_gifts;
    std::string period = g.weekly ? this_week() : this_month();
    if (taken.has(period, g.flow))
      return ams_refusal(kRefused, g.weekly ? "您本周已经领取过该礼包了" : "您本月已经领取过该礼包了");
    taken.add(period, g.flow);
    return ams_success(fmt::format("恭喜您获得了礼包：{}", g.name), {{"sOutValue1", g.flow}});
  };
}

Reply team_reward(Exchange&, ClubState& club, ClubMember& m) {
  const ClubTeam* team = club.team_of(m.qq);
  if (!team) return ams_refusal(kRefused, "您还没有加入心悦队伍");
  if (team->score < club.settings.team_goal)
    return ams_refusal(kRefused, fmt::format("队伍成就点未达到{}点，暂不可领取", club.settings.team_goal));
  if (m.team_reward.has(this_week(), kTeamReward)) return ams_refusal(kRefused, "您本周已经领取过组队奖励了");
  m.team_reward.add(this_week(), kTeamReward);
  m.ysb += 10;
  return ams_success("恭喜您获得组队奖励", {{"sOutValue1", "10"}});
}

// Every other flow of the area: a task that gives points once a day, or a button without effect.
Reply task(Exchange& ex, ClubState& club, ClubMember& m) {
  const std::string& flow = ex.ams->flow_id;
  auto it = club.settings.tasks.find(flow);
  if (it == club.settings.tasks.end()) return ams_success("MODULE OK", {{"sOutValue1", "0"}});
  if (m.tasks.has(this_day(), flow)) return ams_refusal(kRefused, "今天已经提交过该任务了");
  m.tasks.add(this_day(), flow);
  club.earn(m.qq, it->second);
  return ams_success(fmt::format("任务提交成功，获得{}成就点", it->second),
                     {{"sOutValue1", std::to_string(it->second)}});
}

int page_level(const ClubMember& m) { return m.xytype < 5 ? 1 : m.xytype; }

void check_level(const Exchange& ex, const ClubMember& m, const ClubFlow& kind) {
  std::string sent = body_value(ex, "lqlevel");
  std::string page = std::to_string(page_level(m));
  if (kind.query) {
    if (sent == "1" || (kind.also_page_level && sent == page)) return;
    reject_bad_parameter(fmt::format("lqlevel {} of flow {} is not 1{}", sent, ex.ams->flow_id,
                                     kind.also_page_level ? " nor the page level " + page : ""));
  }
  if (sent == page) return;
  reject_bad_parameter(fmt::format("lqlevel {} does not fit club level {} (expected {})", sent, m.xytype, page));
}

}  // namespace

Handler club_flow(ClubFlow kind, MemberHandler work) {
  return [kind, work](Exchange& ex) {
    return with_member(ex, [&](ClubState& club, ClubMember& m) {
      check_level(ex, m, kind);
      expect_empty(ex, {"weekDay", "sArea", "sRoleId", "uin", "userId", "token", "sRoleName", "serverId",
                        "skey", "nickName", "dzid", "page", "iPackageId"});
      if (!kind.package) expect_empty(ex, {"package_id"});
      if (!kind.names_team) expect_empty(ex, {"teamid"});
      else if (body_value(ex, "teamid").empty()) reject_bad_parameter("flow " + ex.ams->flow_id + " needs a teamid");
      return work(ex, club, m);
    });
  };
}

Reply with_member(Exchange& ex, const std::function<Reply(ClubState&, ClubMember&)>& work) {
  return with_family_state(ex, club_store(), [&](ClubState& club) {
    club.roll_over();
    return work(club, club.member(ex.ams->account->qq));
  });
}

void expect_empty(const Exchange& ex, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (std::string v = body_value(ex, key); !v.empty())
      reject_bad_parameter(fmt::format("{} should be empty in flow {}, got \"{}\"", key, ex.ams->flow_id, v));
}

std::string member_name(const ClubMember& m) { return m.username.empty() ? "玩家" + m.qq : m.username; }

void register_xinyue(Router& router) {
  router.add_ams_flow(kClubActivity, "512411", club_flow({.query = true}, club_info));
  router.add_ams_flow(kClubActivity, "512407", club_flow({.query = true}, item_cards));
  router.add_ams_flow(kClubActivity, "673280", club_flow({.query = true}, whitelist));
  for (const Gift& g : kGifts) router.add_ams_flow(kClubActivity, g.flow, club_flow({}, gift(g)));
  router.add_ams_flow(kClubActivity, kTeamReward, club_flow({}, team_reward));
  router.add_ams_flow(kClubActivity, "", club_flow({.package = true}, task));
}

}  // namespace kestrix::sim
