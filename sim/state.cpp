#include "state.h"

#include <ctime>
#include <random>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "scenario_reader.h"

namespace kestrix::sim {

namespace {

std::string random_skey() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  // sizeof also counts the terminating NUL: 62 characters give 63, so the last valid index is 61.
  // With the leading "@" the result has ten characters.
  std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 2);
  std::string s = "@";
  for (int i = 0; i < 9; ++i) s += alphabet[pick(rd)];
  return s;
}

// "00123" becomes "123"; a text of zeros only becomes empty, which state_from_json refuses as an
// account number.
std::string strip_zeros(const std::string& qq) {
  std::size_t i = qq.find_first_not_of('0');
  return i == std::string::npos ? "" : qq.substr(i);
}

// Pads on the left to ten characters: "100000001" gives "o0100000001". A longer number is kept
// whole.
std::string default_uin(const std::string& qq) { return fmt::format("o{:0>10}", qq); }

// The one-day rule carries iCanUse 0, so a client that claims only on the number 1 passes over it.
std::vector<SignRewardRule> default_rules() {
  return {{1, 3, "96940", 5}, {1, 7, "96941", 10}, {1, 14, "96942", 20}, {0, 1, "96943", 100},
          {1, 28, "96944", 50}};
}

// The accounts of a scenario: each needs its qq; the members it lacks take their defaults.
void read_accounts(State& st, const json& v, const std::string& key) {
  if (!v.is_array()) bad(key, "expected an array");
  const std::string today = this_day();
  for (const auto& entry : v) {
    if (!entry.is_object() || !entry.contains("qq")) bad(key, "each account needs a qq");
    Account a;
    a.qq = strip_zeros(text_of(entry["qq"], "qq"));
    if (a.qq.empty()) bad("qq", "empty QQ number");
    a.name = a.qq;
    a.uin = default_uin(a.qq);
    a.skey = random_skey();
    a.sign.day = today;
    patch_record(a, entry);
    if (!st.accounts.emplace(a.qq, a).second) bad("qq", "account " + a.qq + " given twice");
  }
}

}  // namespace

const FieldTable<Account>& Account::fields() {
  using A = Account;
  using S = DjcSignState;
  static const FieldTable<A> table{
      {.where = "account", .unknown = "unknown account key"},
      {key_field("qq", &A::qq, strip_zeros, "the QQ number of an account can't change"), field("name", &A::name), field("enable", &A::enable), field("uin", &A::uin), field("skey", &A::skey),
       field("skey_valid", &A::skey_valid), field("password", &A::password), field("device_ids", &A::device_ids),
       field("balance", &A::balance), field("allin", &A::allin),
       field("signed_days", &A::sign, &S::signed_days), field("signed_today", &A::sign, &S::signed_today),
       field("sign_beans_taken_today", &A::sign, &S::beans_taken_today),
       field("claimed_sign_rewards", &A::sign, &S::claimed_rewards), field("djc", &A::djc).named_under()}};
  return table;
}

const FieldTable<SignRewardRule>& SignRewardRule::fields() {
  using R = SignRewardRule;
  static const FieldTable<R> table{
      {.where = "sign_rules", .not_object = "each rule must be an object", .unknown_prefix = "sign_rules."},
      {field("iCanUse", &R::iCanUse), field("iDays", &R::iDays), field("iFlowId", &R::iFlowId),
       field("beans", &R::beans)},
      [](R& rule) {
        if (rule.iFlowId.empty()) bad("sign_rules", "a rule needs iFlowId");
      }};
  return table;
}

const FieldTable<State>& State::fields() {
  static const FieldTable<State> table{
      {.where = "scenario", .unknown = "unknown scenario key"},
      {{"accounts", read_accounts, [](const State& st) { return records_json(st.accounts); }},
       field("sign_rules", &State::sign_rules), field("sign_beans", &State::sign_beans),
       field("latest_version", &State::latest_version), field("djc", &State::djc).named_under()}};
  return table;
}

// Any other date triggers the reset, even an earlier one. From 20240131 to 20240201 the month's
// count and claims go too; from 20240201 to 20240202 only the daily flags do. Storing the new day
// makes further calls on that date do nothing.
void roll_over(Account& account, const std::string& today) {
  DjcSignState& s = account.sign;
  if (s.day == today) return;
  if (s.day.substr(0, 6) != today.substr(0, 6)) {
    s.signed_days = 0;
    s.claimed_rewards.clear();
  }
  s.signed_today = false;
  s.beans_taken_today = false;
  s.day = today;
}

State state_from_json(const json& doc) {
  State st;
  st.sign_rules = default_rules();
  patch_record(st, doc);
  return st;
}

State default_state() {
  json doc = {{"accounts",
               json::array({{{"qq", "100000001"}, {"name", "账号一"}, {"balance", 567}, {"allin", 1234},
                             {"signed_days", 2}},
                            {{"qq", "100000002"}, {"name", "账号二"}, {"balance", 40}, {"allin", 40}},
                            {{"qq", "100000003"}, {"name", "账号三"}, {"enable", false}}})}};
  return state_from_json(doc);
}

// The pointer leads into the map: it survives the adding of other accounts, but not the
// replacement of the state.
Account* find_account(State& state, const std::string& qq) {
  auto it = state.accounts.find(strip_zeros(qq));
  return it == state.accounts.end() ? nullptr : &it->second;
}

}  // namespace kestrix::sim
