// What the XinYue club remembers: per member (by QQ number) the club level, achievement points,
// whitelist, item-card counters, the gifts and tasks taken in their periods and the Sailiyam
// activity; the teams of three with their week's points; a few service-wide settings.
//
// The club keeps this apart from the accounts of state.h, behind its own lock (club_store()).
// Lock order: a handler already holds the accounts' lock when it takes the club's; the control
// routes take the club's lock alone.
//
// A member that has never been seen is created on first use with the defaults below. Periods
// (day, week "%Y-week-%W", month) are local time; a list of things taken in a period is kept
// with the key of its period and reads as empty once the period is over. A team belongs to the
// week it was created in and is dissolved when that week is over.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "field_table.h"
#include "periods.h"

namespace kestrix::sim {

// Event code of the work log for the start of a working day (logged when Sailiyam is sent out).
inline constexpr const char* kWorkStart = "2168439";
// The team reward flow; its id is also what a member's week keeps once the reward was taken.
inline constexpr const char* kTeamReward = "514385";

using json = nlohmann::ordered_json;

// The Sailiyam work activity of one member.
struct SailiyamState {
  bool bound = true;            // a game role is bound to the activity; unbound: 99998
  std::string kouling;          // share code ("" gives one made from the QQ number)
  PeriodSet cake;                   // day: "cake" once taken, "fed" once fed
  PeriodSet visits;                 // day: QQ numbers visited
  std::int64_t visitors = 0;    // visits received
  std::string work = "idle";    // "idle", "working" or "done" (wage waiting)
  std::int64_t work_started_at = 0;  // Unix seconds when sent out
  std::string wage_package;     // package id of the waiting wage ("" none)
  PeriodSet wages;                  // month: one item per wage taken ("1", "2", ...)
  PeriodSet attendance;             // month: "award" once the full-attendance award was taken
  std::vector<json> work_log;   // entries [MMDD, HH:MM, event code], oldest first

  static const FieldTable<SailiyamState>& fields();
};

// A member's item cards: obtained and used of each kind.
struct ItemCards {
  std::int64_t total_obtain_two_score = 3, used_two_score = 1;
  std::int64_t total_obtain_free_do = 2, used_free_do = 0;
  std::int64_t total_obtain_refresh = 5, used_refresh = 2;

  static const FieldTable<ItemCards>& fields();
};

// One member of the club.
struct ClubMember {
  std::string qq;
  int xytype = 2;               // 1-4 the G levels, 5 and above VIP (5 is VIP1)
  std::int64_t score = 0;       // achievement points
  std::int64_t ysb = 0;
  bool is_special_member = false;
  std::string username;         // "" stands for "玩家" and the QQ number
  std::string usericon_url;     // "" gives a picture on the club's site
  bool whitelist = false;
  ItemCards items;
  PeriodSet weekly_gifts;           // week: gift flow ids
  PeriodSet monthly_gifts;          // month: gift flow ids
  PeriodSet tasks;                  // day: task flow ids submitted
  PeriodSet team_reward;            // week: "514385" once the team reward was taken
  std::vector<std::string> past_team_ids;  // teams the member was in before, oldest first
  SailiyamState sailiyam;

  // The member keys; "qq" can't change once the member exists.
  static const FieldTable<ClubMember>& fields();
};

// A team of up to three members.
struct ClubTeam {
  std::string id;
  std::vector<std::string> members;           // QQ numbers in the order they came in
  std::int64_t score = 0;                     // the week's points, at most the goal
  std::map<std::string, std::int64_t> member_scores;  // points each member brought
  std::string week;                           // the week the team belongs to

  // A patch sets score, member_scores and week; id and members are shown only (put_team).
  static const FieldTable<ClubTeam>& fields();
};

struct ClubSettings {
  std::map<std::string, int> tasks;  // task flow id -> points once a day
  std::string teamid_form = "text";  // team answers give `teamid` as "text" or "list"
  int team_goal = 20;                // team points for the team reward
  int join_refusal = 0;              // non-zero: every join answers `jData.result` with it, no team
  int create_refusal = 0;            // non-zero: every creation answers `jData.result` with it
  int work_seconds = 4 * 3600;       // how long Sailiyam works
  std::string wage_package = "1497289";
  int attendance_days = 3;           // wages in a month for the full-attendance award

  ClubSettings();
  static const FieldTable<ClubSettings>& fields();
};

struct ClubState {
  std::map<std::string, ClubMember> members;  // by QQ number
  std::map<std::string, ClubTeam> teams;      // by team id
  ClubSettings settings;
  std::int64_t next_team_id = 7000001;

  // The member of a QQ number (leading zeros ignored), created with the defaults when new.
  ClubMember& member(const std::string& qq);
  // The team a member is in this week; nullptr when none.
  ClubTeam* team_of(const std::string& qq);
  // Takes a member out of its team (the team goes when it is left empty).
  void leave_team(const std::string& qq);
  // Dissolves a team: its members keep its id in their past team ids.
  void dissolve(const std::string& id);
  // Dissolves the teams of weeks that are over, and settles Sailiyam work that has finished.
  void roll_over();
  // Credits points to a member and, up to the goal, to the member's team.
  void earn(const std::string& qq, std::int64_t points);
  // A new team with the given members (taken out of their teams first).
  ClubTeam& new_team(const std::vector<std::string>& members, const std::string& id = "");

  static const FieldTable<ClubState>& fields();
};

// The club's state with its lock.
struct ClubStore {
  std::mutex mutex;
  ClubState state;
};

// The one club of the stand-in, holding the demo accounts' members at start-up.
ClubStore& club_store();

// The state the club starts with: "账号一" (100000001) at VIP2 on the whitelist, "账号二"
// (100000002) at G3.
ClubState default_club_state();

// The scenario format of the club (sim/README.md) comes from the records' field tables: the whole
// state is record_from_json<ClubState>, a member's or the settings' patch patch_record, the dump
// record_json. Unknown keys throw std::invalid_argument naming them.
// A team from {"id"?, "members", "score"?, "member_scores"?}; returns its id.
std::string put_team(ClubState& state, const json& doc);

}  // namespace kestrix::sim
