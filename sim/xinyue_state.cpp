#include "xinyue_state.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "scenario_reader.h"

namespace kestrix::sim {

namespace {

// Event codes of the work log that end a day's work, in turn.
constexpr const char* kWorkEvents[] = {"2168440", "2168441", "2168442"};

std::string local_time(const char* format, std::time_t t) {
  return fmt::format(fmt::runtime(format), fmt::localtime(t));
}

// A PeriodSet set given in a patch as a list is taken in the current period.
void patch_taken(PeriodSet& taken, const json& v, const std::string& key, const std::string& period) {
  taken.period = period;
  taken.items = text_set(v, key);
}

json taken_json(const PeriodSet& t, const std::string& period) {
  json out = json::array();
  for (const auto& item : t.current(period)) out.push_back(item);
  return out;
}

// Work that has lasted its time is done: the wage waits, the day's event is in the log.
void settle_work(SailiyamState& s, const ClubSettings& settings, std::time_t now) {
  if (s.work != "working" || now < s.work_started_at + settings.work_seconds) return;
  std::time_t done = static_cast<std::time_t>(s.work_started_at + settings.work_seconds);
  s.work = "done";
  s.wage_package = settings.wage_package;
  std::size_t days = std::count_if(s.work_log.begin(), s.work_log.end(), [](const json& e) {
    return e.is_array() && e.size() > 2 && e[2] != kWorkStart;
  });
  const char* event = kWorkEvents[days % 3];
  s.work_log.push_back(json::array({local_time("{:%m%d}", done), local_time("{:%H:%M}", done), event}));
}

void patch_sailiyam(SailiyamState& s, const json& patch) {
  if (!patch.is_object()) bad("sailiyam", "expected an object");
  for (const auto& [k, v] : patch.items()) {
    std::string key = "sailiyam." + k;
    if (k == "bound") s.bound = bool_of(v, key);
    else if (k == "kouling") s.kouling = text_of(v, key);
    else if (k == "cake_taken" || k == "cake_fed") {
      std::string item = k == "cake_taken" ? "cake" : "fed";
      if (s.cake.period != this_day()) s.cake = PeriodSet{this_day(), {}};
      if (bool_of(v, key)) s.cake.items.insert(item);
      else s.cake.items.erase(item);
    } else if (k == "visited_today") patch_taken(s.visits, v, key, this_day());
    else if (k == "visitors") s.visitors = int_of(v, key);
    else if (k == "work") {
      s.work = text_of(v, key);
      if (s.work != "idle" && s.work != "working" && s.work != "done")
        bad(key, "expected \"idle\", \"working\" or \"done\"");
    } else if (k == "work_started_at") s.work_started_at = int_of(v, key);
    else if (k == "wage_package") s.wage_package = text_of(v, key);
    else if (k == "wages_this_month") {
      s.wages = PeriodSet{this_month(), {}};
      for (std::int64_t i = 1; i <= int_of(v, key); ++i) s.wages.items.insert(std::to_string(i));
    } else if (k == "attendance_taken") {
      s.attendance = PeriodSet{this_month(), {}};
      if (bool_of(v, key)) s.attendance.items.insert("award");
    } else if (k == "work_log") {
      if (!v.is_array()) bad(key, "expected an array");
      s.work_log.assign(v.begin(), v.end());
    } else bad(key, "unknown key");
  }
  if (s.work == "done" && s.wage_package.empty()) s.wage_package = ClubSettings().wage_package;
}

json sailiyam_json(const SailiyamState& s) {
  return {{"bound", s.bound},
          {"kouling", s.kouling},
          {"cake_taken", s.cake.has(this_day(), "cake")},
          {"cake_fed", s.cake.has(this_day(), "fed")},
          {"visited_today", taken_json(s.visits, this_day())},
          {"visitors", s.visitors},
          {"work", s.work},
          {"work_started_at", s.work_started_at},
          {"wage_package", s.wage_package},
          {"wages_this_month", s.wages.current(this_month()).size()},
          {"attendance_taken", s.attendance.has(this_month(), "award")},
          {"work_log", s.work_log}};
}

json member_json(const ClubMember& m) {
  return {{"qq", m.qq},
          {"xytype", m.xytype},
          {"score", m.score},
          {"ysb", m.ysb},
          {"is_special_member", m.is_special_member},
          {"username", m.username},
          {"usericon_url", m.usericon_url},
          {"whitelist", m.whitelist},
          {"items",
           {{"total_obtain_two_score", m.total_obtain_two_score},
            {"used_two_score", m.used_two_score},
            {"total_obtain_free_do", m.total_obtain_free_do},
            {"used_free_do", m.used_free_do},
            {"total_obtain_refresh", m.total_obtain_refresh},
            {"used_refresh", m.used_refresh}}},
          {"weekly_gifts", taken_json(m.weekly_gifts, this_week())},
          {"monthly_gifts", taken_json(m.monthly_gifts, this_month())},
          {"tasks_today", taken_json(m.tasks, this_day())},
          {"team_reward_taken", m.team_reward.has(this_week(), "514385")},
          {"past_team_ids", m.past_team_ids},
          {"sailiyam", sailiyam_json(m.sailiyam)}};
}

void patch_items(ClubMember& m, const json& patch) {
  if (!patch.is_object()) bad("items", "expected an object");
  for (const auto& [k, v] : patch.items()) {
    std::string key = "items." + k;
    if (k == "total_obtain_two_score") m.total_obtain_two_score = int_of(v, key);
    else if (k == "used_two_score") m.used_two_score = int_of(v, key);
    else if (k == "total_obtain_free_do") m.total_obtain_free_do = int_of(v, key);
    else if (k == "used_free_do") m.used_free_do = int_of(v, key);
    else if (k == "total_obtain_refresh") m.total_obtain_refresh = int_of(v, key);
    else if (k == "used_refresh") m.used_refresh = int_of(v, key);
    else bad(key, "unknown key");
  }
}

json team_json(const ClubTeam& t) {
  json scores = json::object();
  for (const auto& [qq, points] : t.member_scores) scores[qq] = points;
  return {{"id", t.id}, {"members", t.members}, {"score", t.score}, {"member_scores", scores},
          {"week", t.week}};
}

json settings_json(const ClubSettings& s) {
  json tasks = json::object();
  for (const auto& [flow, points] : s.tasks) tasks[flow] = points;
  return {{"tasks", tasks},
          {"teamid_form", s.teamid_form},
          {"team_goal", s.team_goal},
          {"join_refusal", s.join_refusal},
          {"create_refusal", s.create_refusal},
          {"work_seconds", s.work_seconds},
          {"wage_package", s.wage_package},
          {"attendance_days", s.attendance_days}};
}

}  // namespace

ClubSettings::ClubSettings() : tasks{{"512490", 4}, {"512491", 6}, {"512492", 10}} {}

ClubMember& ClubState::member(const std::string& qq) {
  std::string key = qq_number(qq);
  auto [it, fresh] = members.try_emplace(key);
  if (fresh) it->second.qq = key;
  return it->second;
}

ClubTeam* ClubState::team_of(const std::string& qq) {
  for (auto& [id, team] : teams)
    if (std::find(team.members.begin(), team.members.end(), qq) != team.members.end()) return &team;
  return nullptr;
}

void ClubState::leave_team(const std::string& qq) {
  ClubTeam* team = team_of(qq);
  if (!team) return;
  member(qq).past_team_ids.push_back(team->id);
  std::erase(team->members, qq);
  if (team->members.empty()) teams.erase(team->id);
}

void ClubState::dissolve(const std::string& id) {
  auto it = teams.find(id);
  if (it == teams.end()) return;
  for (const auto& qq : it->second.members) member(qq).past_team_ids.push_back(id);
  teams.erase(it);
}

void ClubState::roll_over() {
  std::string week = this_week();
  std::vector<std::string> over;
  for (const auto& [id, team] : teams)
    if (team.week != week) over.push_back(id);
  for (const auto& id : over) dissolve(id);
  std::time_t now = std::time(nullptr);
  for (auto& [qq, m] : members) settle_work(m.sailiyam, settings, now);
}

void ClubState::earn(const std::string& qq, std::int64_t points) {
  member(qq).score += points;
  if (ClubTeam* team = team_of(qq)) {
    team->member_scores[qq] += points;
    team->score = std::min<std::int64_t>(settings.team_goal, team->score + points);
  }
}

ClubTeam& ClubState::new_team(const std::vector<std::string>& list, const std::string& id) {
  for (const auto& qq : list) leave_team(qq);
  ClubTeam team;
  team.id = id.empty() ? std::to_string(next_team_id++) : id;
  team.members = list;
  team.week = this_week();
  for (const auto& qq : list) {
    member(qq);
    team.member_scores[qq] = 0;
  }
  teams.erase(team.id);
  return teams.emplace(team.id, std::move(team)).first->second;
}

ClubStore& club_store() {
  static ClubStore store{{}, default_club_state()};
  return store;
}

ClubState default_club_state() {
  return club_from_json({{"members",
                          {{{"qq", "100000001"}, {"xytype", 6}, {"score", 320}, {"whitelist", true}},
                           {{"qq", "100000002"}, {"xytype", 3}, {"score", 45}}}}});
}

void patch_member(ClubMember& m, const json& patch) {
  if (!patch.is_object()) bad("member", "expected an object");
  for (const auto& [k, v] : patch.items()) {
    if (k == "qq") {
      if (qq_number(text_of(v, k)) != m.qq) bad(k, "the QQ number of a member can't change");
    } else if (k == "xytype") {
      m.xytype = static_cast<int>(int_of(v, k));
      if (m.xytype < 1) bad(k, "levels begin at 1");
    } else if (k == "score") m.score = int_of(v, k);
    else if (k == "ysb") m.ysb = int_of(v, k);
    else if (k == "is_special_member") m.is_special_member = bool_of(v, k);
    else if (k == "username") m.username = text_of(v, k);
    else if (k == "usericon_url") m.usericon_url = text_of(v, k);
    else if (k == "whitelist") m.whitelist = bool_of(v, k);
    else if (k == "items") patch_items(m, v);
    else if (k == "weekly_gifts") patch_taken(m.weekly_gifts, v, k, this_week());
    else if (k == "monthly_gifts") patch_taken(m.monthly_gifts, v, k, this_month());
    else if (k == "tasks_today") patch_taken(m.tasks, v, k, this_day());
    else if (k == "team_reward_taken") {
      m.team_reward = PeriodSet{this_week(), {}};
      if (bool_of(v, k)) m.team_reward.items.insert("514385");
    } else if (k == "past_team_ids") m.past_team_ids = text_list(v, k);
    else if (k == "sailiyam") patch_sailiyam(m.sailiyam, v);
    else bad(k, "unknown member key");
  }
}

void patch_settings(ClubSettings& s, const json& patch) {
  if (!patch.is_object()) bad("settings", "expected an object");
  for (const auto& [k, v] : patch.items()) {
    if (k == "tasks") {
      if (!v.is_object()) bad(k, "expected an object of flow id -> points");
      s.tasks.clear();
      for (const auto& [flow, points] : v.items()) s.tasks[flow] = static_cast<int>(int_of(points, k + "." + flow));
    } else if (k == "teamid_form") {
      s.teamid_form = text_of(v, k);
      if (s.teamid_form != "text" && s.teamid_form != "list") bad(k, "expected \"text\" or \"list\"");
    } else if (k == "team_goal") s.team_goal = static_cast<int>(int_of(v, k));
    else if (k == "join_refusal") s.join_refusal = static_cast<int>(int_of(v, k));
    else if (k == "create_refusal") s.create_refusal = static_cast<int>(int_of(v, k));
    else if (k == "work_seconds") s.work_seconds = static_cast<int>(int_of(v, k));
    else if (k == "wage_package") s.wage_package = text_of(v, k);
    else if (k == "attendance_days") s.attendance_days = static_cast<int>(int_of(v, k));
    else bad("settings." + k, "unknown key");
  }
}

std::string put_team(ClubState& state, const json& doc) {
  if (!doc.is_object() || !doc.contains("members")) bad("team", "expected {\"members\": [...]}");
  std::string id;
  std::vector<std::string> list;
  for (const auto& qq : text_list(doc["members"], "members")) list.push_back(qq_number(qq));
  if (list.empty() || list.size() > 3) bad("members", "a team has one to three members");
  for (const auto& [k, v] : doc.items()) {
    if (k == "id") id = text_of(v, k);
    else if (k != "members" && k != "score" && k != "member_scores" && k != "week") bad("team." + k, "unknown key");
  }
  ClubTeam& team = state.new_team(list, id);
  if (doc.contains("score")) team.score = int_of(doc["score"], "score");
  if (doc.contains("week")) team.week = text_of(doc["week"], "week");
  if (doc.contains("member_scores")) {
    if (!doc["member_scores"].is_object()) bad("member_scores", "expected an object");
    for (const auto& [qq, points] : doc["member_scores"].items())
      team.member_scores[qq_number(qq)] = int_of(points, "member_scores." + qq);
  }
  return team.id;
}

ClubState club_from_json(const json& doc) {
  if (!doc.is_object()) bad("club", "expected an object");
  ClubState st;
  for (const auto& [k, v] : doc.items()) {
    if (k == "members") {
      if (!v.is_array()) bad(k, "expected an array");
      for (const auto& entry : v) {
        if (!entry.is_object() || !entry.contains("qq")) bad(k, "each member needs a qq");
        std::string qq = qq_number(text_of(entry["qq"], "qq"));
        if (st.members.count(qq)) bad("qq", "member " + qq + " given twice");
        patch_member(st.member(qq), entry);
      }
    } else if (k == "teams") {
      if (!v.is_array()) bad(k, "expected an array");
      for (const auto& t : v) put_team(st, t);
    } else if (k == "settings") {
      patch_settings(st.settings, v);
    } else if (k == "next_team_id") {
      st.next_team_id = int_of(v, k);
    } else {
      bad(k, "unknown club key");
    }
  }
  return st;
}

json club_to_json(const ClubState& st) {
  json members = json::array();
  for (const auto& [qq, m] : st.members) members.push_back(member_json(m));
  json teams = json::array();
  for (const auto& [id, t] : st.teams) teams.push_back(team_json(t));
  return {{"members", members},
          {"teams", teams},
          {"settings", settings_json(st.settings)},
          {"next_team_id", st.next_team_id}};
}

}  // namespace kestrix::sim
