// The club's teams (flows of AMS activity 166962): the member's own team, a team by its id,
// joining a team and creating one. A team has up to three members and belongs to the week it
// was created in. Their answers carry the team in `jData` of `modRet`: `result` (0 when there
// is a team), `score`, `teamid` (a text, or with the setting teamid_form "list" the member's
// earlier team ids followed by the current one) and `teaminfo`, one JSON text per member with
// `sqq`, the form-encoded `nickname` and `score`.
//
// Refusals: a team id that names no team gives `result` 1; creating or joining while already
// in a team gives `result` 2; joining a team that is full or gone is refused with iRet 700.
// The settings join_refusal and create_refusal make every join or creation answer with that
// `result` and no team (as the club does for reasons it doesn't name), the flow itself succeeding.
#include <algorithm>

#include "ams.h"
#include "query.h"
#include "services.h"
#include "state.h"
#include "xinyue_flows.h"

namespace kestrix::sim {

namespace {

constexpr const char* kTeamGone = "700";

json teamid_value(const ClubState& club, const ClubMember* asker, const std::string& id) {
  if (club.settings.teamid_form == "text") return id;
  json list = json::array();
  if (id.empty()) return list;
  if (asker)
    for (const auto& past : asker->past_team_ids)
      if (past != id) list.push_back(past);
  list.push_back(id);
  return list;
}

json team_data(ClubState& club, const ClubTeam& team, const ClubMember* asker) {
  json info = json::array();
  for (const auto& qq : team.members) {
    auto points = team.member_scores.find(qq);
    json entry = {{"sqq", qq},
                  {"nickname", form_encode(member_name(club.member(qq)))},
                  {"score", std::to_string(points == team.member_scores.end() ? 0 : points->second)}};
    info.push_back(entry.dump());
  }
  return {{"result", 0}, {"score", team.score}, {"teamid", teamid_value(club, asker, team.id)},
          {"teaminfo", info}};
}

Reply team_reply(json jdata) { return ams_success("MODULE OK", {{"jData", std::move(jdata)}}); }

Reply refused(int result, const std::string& msg) {
  return team_reply({{"result", result}, {"msg", msg}});
}

Reply my_team(Exchange& ex, ClubState& club, ClubMember& m) {
  if (const ClubTeam* team = club.team_of(m.qq)) return team_reply(team_data(club, *team, &m));
  return team_reply({{"result", 0}, {"score", 0}, {"teamid", teamid_value(club, &m, "")},
                     {"teaminfo", json::array()}});
}

Reply team_by_id(Exchange& ex, ClubState& club, ClubMember&) {
  auto it = club.teams.find(body_value(ex, "teamid"));
  if (it == club.teams.end()) return refused(1, "队伍不存在");
  return team_reply(team_data(club, it->second, nullptr));
}

Reply join_team(Exchange& ex, ClubState& club, ClubMember& m) {
  if (club.team_of(m.qq)) return refused(2, "您已经有队伍了");
  if (club.settings.join_refusal != 0) return refused(club.settings.join_refusal, "暂时无法加入该队伍");
  auto it = club.teams.find(body_value(ex, "teamid"));
  if (it == club.teams.end()) return ams_refusal(kTeamGone, "队伍不存在或已解散");
  ClubTeam& team = it->second;
  if (team.members.size() >= 3) return ams_refusal(kTeamGone, "队伍已满");
  team.members.push_back(m.qq);
  team.member_scores.try_emplace(m.qq, 0);
  return team_reply(team_data(club, team, &m));
}

Reply create_team(Exchange& ex, ClubState& club, ClubMember& m) {
  if (club.team_of(m.qq)) return refused(2, "您已经有队伍了");
  if (club.settings.create_refusal != 0) return refused(club.settings.create_refusal, "暂时无法创建队伍");
  ClubTeam& team = club.new_team({m.qq});
  return team_reply(team_data(club, team, &m));
}

}  // namespace

void register_xinyue_teams(Router& router) {
  router.add_ams_flow(kClubActivity, "513818", club_flow({.query = true}, my_team));
  router.add_ams_flow(kClubActivity, "513919", club_flow({.query = true, .names_team = true}, team_by_id));
  router.add_ams_flow(kClubActivity, "513803", club_flow({.query = true, .names_team = true}, join_team));
  router.add_ams_flow(kClubActivity, "513512", club_flow({.query = true}, create_team));
}

}  // namespace kestrix::sim
