#include "xinyue_state.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "scenario_reader.h"

namespace kestrix::sim {

namespace {

// Event codes of the work log that end a day's work, in turn.
constexpr const char* kWorkEvents[] = {"2168440", "2168441", "2168442"};

// Periods and log entries both use the host's local time zone, so a club day ends at local
// midnight.
std::string local_time(const char* format, std::time_t t) {
  return fmt::format(fmt::runtime(format), fmt::localtime(t));
}

// Work that has lasted its time is done: the wage waits, the day's event is in the log.
void settle_work(SailiyamState& s, const ClubSettings& settings, std::time_t now) {
  // The end moment itself counts as finished: work begun at 1000 with work_seconds 60 still runs
  // at 1059 and is done at 1060. A second call changes nothing, since the state is then no longer
  // "working".
  if (s.work != "working" || now < s.work_started_at + settings.work_seconds) return;
  // The log gets the moment the work ended, not the later moment when a request happened to notice
  // it.
  std::time_t done = static_cast<std::time_t>(s.work_started_at + settings.work_seconds);
  s.work = "done";
  // Copied now, so a later change of the setting doesn't alter a wage that already waits.
  s.wage_package = settings.wage_package;
  // Counts the work finished before this. Patches can put entries of any shape in the log, so the
  // shape is checked before the code is read.
  std::size_t days = std::count_if(s.work_log.begin(), s.work_log.end(), [](const json& e) {
    return e.is_array() && e.size() > 2 && e[2] != kWorkStart;
  });
  // Takes the codes in rotation: with none finished the first is used, with four finished 4 % 3 =
  // 1 gives "2168441".
  const char* event = kWorkEvents[days % 3];
  s.work_log.push_back(json::array({local_time("{:%m%d}", done), local_time("{:%H:%M}", done), event}));
}

}  // namespace

const FieldTable<SailiyamState>& SailiyamState::fields() {
  using S = SailiyamState;
  static const FieldTable<S> table{
      names_under("sailiyam"),
      {field("bound", &S::bound), field("kouling", &S::kouling), period_flag("cake_taken", &S::cake, this_day, "cake"),
       period_flag("cake_fed", &S::cake, this_day, "fed"), period_field("visited_today", &S::visits, this_day),
       field("visitors", &S::visitors),
       field("work", &S::work,
             [](const std::string& work) -> std::string {
               return work == "idle" || work == "working" || work == "done"
                          ? ""
                          : "expected \"idle\", \"working\" or \"done\"";
             }),
       field("work_started_at", &S::work_started_at), field("wage_package", &S::wage_package),
       {"wages_this_month",
        [](S& s, const json& v, const std::string& key) {
          s.wages = PeriodSet{this_month(), {}};
          for (std::int64_t i = 1; i <= int_of(v, key); ++i) s.wages.items.insert(std::to_string(i));
        },
        [](const S& s) { return json(s.wages.current(this_month()).size()); }},
       period_flag("attendance_taken", &S::attendance, this_month, "award"), field("work_log", &S::work_log)},
      [](S& s) {
        if (s.work == "done" && s.wage_package.empty()) s.wage_package = ClubSettings().wage_package;
      }};
  return table;
}

const FieldTable<ItemCards>& ItemCards::fields() {
  using I = ItemCards;
  static const FieldTable<I> table{
      names_under("items"),
      {field("total_obtain_two_score", &I::total_obtain_two_score), field("used_two_score", &I::used_two_score),
       field("total_obtain_free_do", &I::total_obtain_free_do), field("used_free_do", &I::used_free_do),
       field("total_obtain_refresh", &I::total_obtain_refresh), field("used_refresh", &I::used_refresh)}};
  return table;
}

const FieldTable<ClubMember>& ClubMember::fields() {
  using M = ClubMember;
  static const FieldTable<M> table{
      {.where = "member", .unknown = "unknown member key"},
      {key_field("qq", &M::qq, qq_number, "the QQ number of a member can't change"),
       field("xytype", &M::xytype, [](const int& level) -> std::string { return level < 1 ? "levels begin at 1" : ""; }),
       field("score", &M::score), field("ysb", &M::ysb), field("is_special_member", &M::is_special_member),
       field("username", &M::username), field("usericon_url", &M::usericon_url), field("whitelist", &M::whitelist),
       field("items", &M::items), period_field("weekly_gifts", &M::weekly_gifts, this_week),
       period_field("monthly_gifts", &M::monthly_gifts, this_month), period_field("tasks_today", &M::tasks, this_day),
       period_flag("team_reward_taken", &M::team_reward, this_week, kTeamReward),
       field("past_team_ids", &M::past_team_ids), field("sailiyam", &M::sailiyam)}};
  return table;
}

const FieldTable<ClubTeam>& ClubTeam::fields() {
  using T = ClubTeam;
  static const FieldTable<T> table{
      {.where = "team", .unknown_prefix = "team."},
      {field("id", &T::id).shown_only(), field("members", &T::members).shown_only(), field("score", &T::score),
       {"member_scores",
        [](T& team, const json& v, const std::string& key) {
          if (!v.is_object()) bad(key, "expected an object");
          for (const auto& [qq, points] : v.items()) team.member_scores[qq_number(qq)] = int_of(points, key + "." + qq);
        },
        [](const T& team) { return json(team.member_scores); }},
       field("week", &T::week)}};
  return table;
}

const FieldTable<ClubSettings>& ClubSettings::fields() {
  using S = ClubSettings;
  static const FieldTable<S> table{
      {.where = "settings", .unknown_prefix = "settings."},
      {{"tasks",
        [](S& s, const json& v, const std::string& key) {
          if (!v.is_object()) bad(key, "expected an object of flow id -> points");
          s.tasks.clear();
          for (const auto& [flow, points] : v.items()) s.tasks[flow] = static_cast<int>(int_of(points, key + "." + flow));
        },
        [](const S& s) { return json(s.tasks); }},
       field("teamid_form", &S::teamid_form,
             [](const std::string& form) -> std::string {
               return form == "text" || form == "list" ? "" : "expected \"text\" or \"list\"";
             }),
       field("team_goal", &S::team_goal), field("join_refusal", &S::join_refusal),
       field("create_refusal", &S::create_refusal), field("work_seconds", &S::work_seconds),
       field("wage_package", &S::wage_package), field("attendance_days", &S::attendance_days)}};
  return table;
}

const FieldTable<ClubState>& ClubState::fields() {
  using S = ClubState;
  static const FieldTable<S> table{
      {.where = "club", .unknown = "unknown club key"},
      {{"members",
        [](S& st, const json& v, const std::string& key) {
          if (!v.is_array()) bad(key, "expected an array");
          for (const auto& entry : v) {
            if (!entry.is_object() || !entry.contains("qq")) bad(key, "each member needs a qq");
            std::string qq = qq_number(text_of(entry["qq"], "qq"));
            if (st.members.count(qq)) bad("qq", "member " + qq + " given twice");
            patch_record(st.member(qq), entry);
          }
        },
        [](const S& st) { return records_json(st.members); }},
       {"teams",
        [](S& st, const json& v, const std::string& key) {
          if (!v.is_array()) bad(key, "expected an array");
          for (const auto& t : v) put_team(st, t);
        },
        [](const S& st) { return records_json(st.teams); }},
       field("settings", &S::settings), field("next_team_id", &S::next_team_id)}};
  return table;
}

// Points by flow id; a "tasks" patch replaces this whole table.
ClubSettings::ClubSettings() : tasks{{"512490", 4}, {"512491", 6}, {"512492", 10}} {}

ClubMember& ClubState::member(const std::string& qq) {
  std::string key = qq_number(qq);
  auto [it, fresh] = members.try_emplace(key);
  if (fresh) it->second.qq = key;
  return it->second;
}

// Compares the text as it stands, so qq must already be in club_qq's form. Returns null for a
// member without a team.
ClubTeam* ClubState::team_of(const std::string& qq) {
  for (auto& [id, team] : teams)
    if (std::find(team.members.begin(), team.members.end(), qq) != team.members.end()) return &team;
  return nullptr;
}

// Notes the team in the member's past ids before taking them out. The others keep the team and its
// score; when the last one leaves, the team goes too.
void ClubState::leave_team(const std::string& qq) {
  ClubTeam* team = team_of(qq);
  if (!team) return;
  member(qq).past_team_ids.push_back(team->id);
  std::erase(team->members, qq);
  if (team->members.empty()) teams.erase(team->id);
}

// An unknown id is ignored. Since id may refer to the map's own key, as in the control route's
// loop, it must not be read after the erase.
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

// The member gets the full points, but the team's score stops at team_goal: with a goal of 20 and
// a score of 18, earning 4 gives the team 20 while member_scores still grows by 4. The individual
// scores can therefore add up to more than the team's.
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

// Built at the first call and shared by all callers; the language makes that first construction
// thread-safe, but later access needs the store's mutex.
ClubStore& club_store() {
  static ClubStore store{{}, default_club_state()};
  return store;
}

ClubState default_club_state() {
  return record_from_json<ClubState>({{"members",
                          {{{"qq", "100000001"}, {"xytype", 6}, {"score", 320}, {"whitelist", true}},
                           {{"qq", "100000002"}, {"xytype", 3}, {"score", 45}}}}});
}

std::string put_team(ClubState& state, const json& doc) {
  if (!doc.is_object() || !doc.contains("members")) bad("team", "expected {\"members\": [...]}");
  std::vector<std::string> list;
  for (const auto& qq : text_list(doc["members"], "members")) list.push_back(qq_number(qq));
  if (list.empty() || list.size() > 3) bad("members", "a team has one to three members");
  ClubTeam& team = state.new_team(list, doc.contains("id") ? text_of(doc["id"], "id") : "");
  patch_record(team, doc);
  return team.id;
}

}  // namespace kestrix::sim
