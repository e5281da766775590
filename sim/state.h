// What the stand-in services remember, all in one place: the accounts by QQ number with their
// credentials and what each service family keeps per account, plus the few service-wide
// settings a scenario may change. The control interface replaces, patches and dumps it as JSON
// (the scenario format of sim/README.md).
//
// To give an account a new kind of state (roles, tasks, wishes, club level and score, teams,
// Sailiyam, ...): add a member struct to Account and name its scenario keys once, in the field
// table of Account (state.cpp); the patch and the dump both come from that table
// (field_table.h). Service-wide settings go into State and its table.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "djc_state.h"
#include "field_table.h"
#include "periods.h"

namespace kestrix::sim {

using json = nlohmann::ordered_json;

// The DJC sign-in activity's memory of one account. Day and month counters refer to `day`
// (local YYYYMMDD); roll_over() resets them when the calendar moves on.
struct DjcSignState {
  std::string day;                 // the local date the flags below belong to
  int signed_days = 0;             // days signed this month, today included once signed
  bool signed_today = false;
  bool beans_taken_today = false;  // the daily sign-in beans (flow 324410) were given today
  std::set<std::string> claimed_rewards;  // reward-rule flow ids claimed this month
};

// One QQ account as the services know it.
struct Account {
  std::string qq;    // the key: QQ number without leading zeros
  std::string name;  // the account's name in the config.toml the stand-in writes
  bool enable = true;
  std::string uin;   // cookie form: "o" + zero-padded QQ number
  std::string skey;  // the one current skey; any other skey is refused
  bool skey_valid = true;
  std::string password;  // what the account-and-password login accepts ("": no such login)
  std::set<std::string> device_ids;  // sDeviceID values seen in accepted requests
  std::int64_t balance = 0;          // DJC beans now
  std::int64_t allin = 0;            // DJC beans ever earned
  DjcSignState sign;
  DjcAccountState djc;  // roles, tasks, wishes and exchanges of the DJC app (djc_state.h)

  // The scenario keys of an account; "qq" can't change once the account exists.
  static const FieldTable<Account>& fields();
};

// A consecutive-sign-in reward rule of the DJC sign-in activity.
struct SignRewardRule {
  json iCanUse = 1;  // kept as given: the client claims only when this is the number 1
  int iDays = 0;
  std::string iFlowId;
  int beans = 0;     // beans the rule's flow gives

  static const FieldTable<SignRewardRule>& fields();
};

struct State {
  std::map<std::string, Account> accounts;  // by QQ number
  std::vector<SignRewardRule> sign_rules;
  int sign_beans = 10;                      // beans of the daily sign-in bean flow
  std::string latest_version = "4.3.0";     // newest version on the changelog page
  DjcServiceSettings djc;                   // packages, wish goods and shop of the DJC app

  static const FieldTable<State>& fields();
};

// The state the stand-in starts with: "账号一" and "账号二" enabled, "账号三" disabled, fresh
// random skeys, the default reward rules.
State default_state();

// Builds a whole state from a scenario document; members it lacks take their defaults (no
// accounts, the default rules). Throws std::invalid_argument naming the bad key. An account is
// patched with patch_record and the state dumped, as a scenario document that loads again to the
// same state, with record_json.
State state_from_json(const json& doc);

// Resets the per-day and per-month counters of an account when the local date has moved on.
void roll_over(Account& account, const std::string& today);

// The account of a QQ number (leading zeros ignored); nullptr when unknown.
Account* find_account(State& state, const std::string& qq);

// The state with its lock; every handler runs holding it.
struct StateStore {
  std::mutex mutex;
  State state;
};

}  // namespace kestrix::sim
