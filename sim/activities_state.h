// What the seasonal activities and gift endpoints remember, per account (by QQ number): the
// female-mage awakening activity with the DNF helper app's login, the black-diamond and credit
// gifts, and the video activity. A few service-wide settings sit beside them.
//
// This state is kept apart from the accounts of state.h, behind its own lock
// (activities_store()). Lock order: a handler already holds the accounts' lock when it takes
// this one; the control routes take this lock alone.
//
// An account that has never been seen is created on first use with the defaults below. Periods
// (day, week "%Y-week-%W", month) are local time; a set of things taken in a period is kept with
// the key of its period and reads as empty once the period is over.
#pragma once

#include <mutex>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "field_table.h"
#include "periods.h"

namespace kestrix::sim {

using json = nlohmann::ordered_json;

// The female-mage awakening activity (AMS 336524) and the DNF helper app login it checks.
struct FemaleMageState {
  std::string userId;        // the helper app's community id of the account
  std::string nickName;      // its nickname there
  std::string token;         // the helper login token the activity accepts ("" none issued)
  bool token_valid = true;   // false: the token has expired (iRet "700")
  std::set<std::string> rewards;  // item rewards taken (each once per activity)
  int week_signins = 0;      // sign-ins in the helper app this week
  PeriodSet draw_grants;     // week: the sign-in thresholds ("3", "5", "7") already turned into draws
  int draws = 0;             // claw-machine draws left
  int draws_done = 0;        // claw-machine draws made
  bool returning = false;    // a returning player, who may take the returning gift
  bool returning_taken = false;

  static const FieldTable<FemaleMageState>& fields();
};

// The DNF task-lottery host's gifts: the black-diamond level gift and the credit-star gift.
struct LotteryGiftState {
  bool heizuan_role_bound = true;  // false: the black-diamond page has no role (-50014)
  PeriodSet taken;                 // month: "44c24e" (black diamond), "13c48b" (credit star)

  static const FieldTable<LotteryGiftState>& fields();
};

// The game-credit host's high-credit gifts.
struct CreditGiftState {
  bool high_credit = true;   // gift group 1 needs it
  bool gamer = false;        // "游戏家": gift group 2 needs it besides high credit
  PeriodSet taken;           // month: gift groups taken ("1", "2")

  static const FieldTable<CreditGiftState>& fields();
};

// The video activity (act_id 108810).
struct VideoState {
  bool bound = true;          // a DNF role is bound to the activity; unbound: sys_code -904
  int login_days = 1;         // days logged in so far (the 3/7/15-day rewards)
  bool online_30 = true;      // online for 30 minutes today
  PeriodSet daily;            // day: daily rewards taken
  std::set<std::string> once; // rewards taken once for all
  std::set<std::string> system_error;  // modules that answer -1010 "系统错误"
  std::string last_vuserid;   // the vuserid cookie of the last accepted request

  static const FieldTable<VideoState>& fields();
};

struct ActivityAccount {
  FemaleMageState mage;
  LotteryGiftState lottery;
  CreditGiftState credit;
  VideoState video;

  static const FieldTable<ActivityAccount>& fields();
};

struct ActivitiesSettings {
  bool video_sys_code_text = false;  // the video activity sends sys_code as a decimal text

  static const FieldTable<ActivitiesSettings>& fields();
};

struct ActivitiesState {
  std::map<std::string, ActivityAccount> accounts;  // by QQ number
  ActivitiesSettings settings;

  // The state of a QQ number (leading zeros ignored), created with the defaults when new.
  ActivityAccount& account(const std::string& qq);

  static const FieldTable<ActivitiesState>& fields();
};

struct ActivitiesStore {
  std::mutex mutex;
  ActivitiesState state;
};

// The one store of the stand-in, holding the demo accounts at start-up.
ActivitiesStore& activities_store();

// The state the stand-in starts with: "账号一" (100000001) with a DNF helper login (a nickname
// with a blank), five sign-ins this week and a returning player, 7 video login days; "账号二"
// (100000002) without a helper login and with its video role unbound.
ActivitiesState default_activities_state();

// The scenario format (sim/README.md) comes from the records' field tables: a whole state is
// patch_record on a fresh ActivitiesState, an account's or the settings' patch patch_record on
// them, the dump record_json. Unknown keys throw std::invalid_argument naming them.

// The [account_configs.dnf_helper_info] table of the account's config.toml ("" when the
// account has no helper login in the default state).
std::string dnf_helper_config(const std::string& qq);

}  // namespace kestrix::sim
