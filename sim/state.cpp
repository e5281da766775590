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
  std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 2);
  std::string s = "@";
  for (int i = 0; i < 9; ++i) s += alphabet[pick(rd)];
  return s;
}

std::string strip_zeros(const std::string& qq) {
  std::size_t i = qq.find_first_not_of('0');
  return i == std::string::npos ? "" : qq.substr(i);
}

std::string default_uin(const std::string& qq) { return fmt::format("o{:0>10}", qq); }

std::vector<SignRewardRule> default_rules() {
  return {{1, 3, "96940", 5}, {1, 7, "96941", 10}, {1, 14, "96942", 20}, {0, 1, "96943", 100},
          {1, 28, "96944", 50}};
}

SignRewardRule rule_from_json(const json& r) {
  if (!r.is_object()) bad("sign_rules", "each rule must be an object");
  SignRewardRule rule;
  for (const auto& [k, v] : r.items()) {
    if (k == "iCanUse") rule.iCanUse = v;
    else if (k == "iDays") rule.iDays = static_cast<int>(int_of(v, k));
    else if (k == "iFlowId") rule.iFlowId = text_of(v, k);
    else if (k == "beans") rule.beans = static_cast<int>(int_of(v, k));
    else bad("sign_rules." + k, "unknown key");
  }
  if (rule.iFlowId.empty()) bad("sign_rules", "a rule needs iFlowId");
  return rule;
}

}  // namespace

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

void patch_account(Account& a, const json& patch) {
  if (!patch.is_object()) bad("account", "expected an object");
  for (const auto& [k, v] : patch.items()) {
    if (k == "qq") {
      if (strip_zeros(text_of(v, k)) != a.qq) bad(k, "the QQ number of an account can't change");
    } else if (k == "name") a.name = text_of(v, k);
    else if (k == "enable") a.enable = bool_of(v, k);
    else if (k == "uin") a.uin = text_of(v, k);
    else if (k == "skey") a.skey = text_of(v, k);
    else if (k == "skey_valid") a.skey_valid = bool_of(v, k);
    else if (k == "password") a.password = text_of(v, k);
    else if (k == "device_ids") a.device_ids = text_set(v, k);
    else if (k == "balance") a.balance = int_of(v, k);
    else if (k == "allin") a.allin = int_of(v, k);
    else if (k == "signed_days") a.sign.signed_days = static_cast<int>(int_of(v, k));
    else if (k == "signed_today") a.sign.signed_today = bool_of(v, k);
    else if (k == "sign_beans_taken_today") a.sign.beans_taken_today = bool_of(v, k);
    else if (k == "claimed_sign_rewards") a.sign.claimed_rewards = text_set(v, k);
    else if (k == "djc") under("djc", [&] { patch_djc_account(a.djc, v); });
    else bad(k, "unknown account key");
  }
}

State state_from_json(const json& doc) {
  if (!doc.is_object()) bad("scenario", "expected an object");
  State st;
  st.sign_rules = default_rules();
  std::string today = this_day();
  for (const auto& [k, v] : doc.items()) {
    if (k == "accounts") {
      if (!v.is_array()) bad(k, "expected an array");
      for (const auto& entry : v) {
        if (!entry.is_object() || !entry.contains("qq")) bad(k, "each account needs a qq");
        Account a;
        a.qq = strip_zeros(text_of(entry["qq"], "qq"));
        if (a.qq.empty()) bad("qq", "empty QQ number");
        a.name = a.qq;
        a.uin = default_uin(a.qq);
        a.skey = random_skey();
        a.sign.day = today;
        patch_account(a, entry);
        if (!st.accounts.emplace(a.qq, a).second) bad("qq", "account " + a.qq + " given twice");
      }
    } else if (k == "sign_rules") {
      if (!v.is_array()) bad(k, "expected an array");
      st.sign_rules.clear();
      for (const auto& r : v) st.sign_rules.push_back(rule_from_json(r));
    } else if (k == "sign_beans") {
      st.sign_beans = static_cast<int>(int_of(v, k));
    } else if (k == "latest_version") {
      st.latest_version = text_of(v, k);
    } else if (k == "djc") {
      st.djc = under("djc", [&] { return djc_settings_from_json(v); });
    } else {
      bad(k, "unknown scenario key");
    }
  }
  return st;
}

json state_to_json(const State& st) {
  json accounts = json::array();
  for (const auto& [qq, a] : st.accounts) {
    accounts.push_back({{"qq", a.qq},
                        {"name", a.name},
                        {"enable", a.enable},
                        {"uin", a.uin},
                        {"skey", a.skey},
                        {"skey_valid", a.skey_valid},
                        {"password", a.password},
                        {"device_ids", a.device_ids},
                        {"balance", a.balance},
                        {"allin", a.allin},
                        {"signed_days", a.sign.signed_days},
                        {"signed_today", a.sign.signed_today},
                        {"sign_beans_taken_today", a.sign.beans_taken_today},
                        {"claimed_sign_rewards", a.sign.claimed_rewards},
                        {"djc", djc_account_json(a.djc)}});
  }
  json rules = json::array();
  for (const auto& r : st.sign_rules)
    rules.push_back({{"iCanUse", r.iCanUse}, {"iDays", r.iDays}, {"iFlowId", r.iFlowId}, {"beans", r.beans}});
  return {{"accounts", accounts},
          {"sign_rules", rules},
          {"sign_beans", st.sign_beans},
          {"latest_version", st.latest_version},
          {"djc", djc_settings_json(st.djc)}};
}

State default_state() {
  json doc = {{"accounts",
               json::array({{{"qq", "100000001"}, {"name", "账号一"}, {"balance", 567}, {"allin", 1234},
                             {"signed_days", 2}},
                            {{"qq", "100000002"}, {"name", "账号二"}, {"balance", 40}, {"allin", 40}},
                            {{"qq", "100000003"}, {"name", "账号三"}, {"enable", false}}})}};
  return state_from_json(doc);
}

Account* find_account(State& state, const std::string& qq) {
  auto it = state.accounts.find(strip_zeros(qq));
  return it == state.accounts.end() ? nullptr : &it->second;
}

}  // namespace kestrix::sim
