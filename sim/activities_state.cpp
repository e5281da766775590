#include "activities_state.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "scenario_reader.h"
#include "workdir.h"

namespace kestrix::sim {

namespace {

json list_of(const std::set<std::string>& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Applies each member of `patch` through the setter of its key; an unknown key is refused.
using Setter = std::function<void(const json&, const std::string&)>;
void apply(const json& patch, const std::string& where, const std::map<std::string, Setter>& setters) {
  if (!patch.is_object()) bad(where, "expected an object");
  for (const auto& [key, value] : patch.items()) {
    auto it = setters.find(key);
    if (it == setters.end()) bad(where + "." + key, "unknown key");
    it->second(value, where + "." + key);
  }
}

void patch_mage(FemaleMageState& m, const json& patch) {
  apply(patch, "female_mage",
        {{"userId", [&](const json& v, const std::string& k) { m.userId = text_of(v, k); }},
         {"nickName", [&](const json& v, const std::string& k) { m.nickName = text_of(v, k); }},
         {"token", [&](const json& v, const std::string& k) { m.token = text_of(v, k); }},
         {"token_valid", [&](const json& v, const std::string& k) { m.token_valid = bool_of(v, k); }},
         {"rewards", [&](const json& v, const std::string& k) { m.rewards = text_set(v, k); }},
         {"week_signins", [&](const json& v, const std::string& k) { m.week_signins = int_of(v, k); }},
         {"draw_grants",
          [&](const json& v, const std::string& k) {
            m.draw_grants = {this_week(), text_set(v, k)};
          }},
         {"draws", [&](const json& v, const std::string& k) { m.draws = int_of(v, k); }},
         {"draws_done", [&](const json& v, const std::string& k) { m.draws_done = int_of(v, k); }},
         {"returning", [&](const json& v, const std::string& k) { m.returning = bool_of(v, k); }},
         {"returning_taken",
          [&](const json& v, const std::string& k) { m.returning_taken = bool_of(v, k); }}});
}

void patch_lottery(LotteryGiftState& l, const json& patch) {
  apply(patch, "lottery",
        {{"heizuan_role_bound",
          [&](const json& v, const std::string& k) { l.heizuan_role_bound = bool_of(v, k); }},
         {"taken", [&](const json& v, const std::string& k) { l.taken = {this_month(), text_set(v, k)}; }}});
}

void patch_credit(CreditGiftState& c, const json& patch) {
  apply(patch, "credit",
        {{"high_credit", [&](const json& v, const std::string& k) { c.high_credit = bool_of(v, k); }},
         {"gamer", [&](const json& v, const std::string& k) { c.gamer = bool_of(v, k); }},
         {"taken", [&](const json& v, const std::string& k) { c.taken = {this_month(), text_set(v, k)}; }}});
}

void patch_video(VideoState& s, const json& patch) {
  apply(patch, "video",
        {{"bound", [&](const json& v, const std::string& k) { s.bound = bool_of(v, k); }},
         {"login_days", [&](const json& v, const std::string& k) { s.login_days = int_of(v, k); }},
         {"online_30", [&](const json& v, const std::string& k) { s.online_30 = bool_of(v, k); }},
         {"daily", [&](const json& v, const std::string& k) { s.daily = {this_day(), text_set(v, k)}; }},
         {"once", [&](const json& v, const std::string& k) { s.once = text_set(v, k); }},
         {"system_error", [&](const json& v, const std::string& k) { s.system_error = text_set(v, k); }},
         {"last_vuserid", [&](const json& v, const std::string& k) { s.last_vuserid = text_of(v, k); }}});
}

json account_json(const ActivityAccount& a) {
  const FemaleMageState& m = a.mage;
  return {{"female_mage",
           {{"userId", m.userId},
            {"nickName", m.nickName},
            {"token", m.token},
            {"token_valid", m.token_valid},
            {"rewards", list_of(m.rewards)},
            {"week_signins", m.week_signins},
            {"draw_grants", list_of(m.draw_grants.current(this_week()))},
            {"draws", m.draws},
            {"draws_done", m.draws_done},
            {"returning", m.returning},
            {"returning_taken", m.returning_taken}}},
          {"lottery",
           {{"heizuan_role_bound", a.lottery.heizuan_role_bound},
            {"taken", list_of(a.lottery.taken.current(this_month()))}}},
          {"credit",
           {{"high_credit", a.credit.high_credit},
            {"gamer", a.credit.gamer},
            {"taken", list_of(a.credit.taken.current(this_month()))}}},
          {"video",
           {{"bound", a.video.bound},
            {"login_days", a.video.login_days},
            {"online_30", a.video.online_30},
            {"daily", list_of(a.video.daily.current(this_day()))},
            {"once", list_of(a.video.once)},
            {"system_error", list_of(a.video.system_error)},
            {"last_vuserid", a.video.last_vuserid}}}};
}

}  // namespace

ActivityAccount& ActivitiesState::account(const std::string& qq) {
  return accounts[qq_number(qq)];
}

ActivitiesStore& activities_store() {
  static ActivitiesStore store{{}, default_activities_state()};
  return store;
}

ActivitiesState default_activities_state() {
  ActivitiesState s;
  ActivityAccount& one = s.account("100000001");
  one.mage.userId = "600000001";
  one.mage.nickName = "勇士 小明";
  one.mage.token = "kxDemoToken01";
  one.mage.week_signins = 5;
  one.mage.returning = true;
  one.video.login_days = 7;
  ActivityAccount& two = s.account("100000002");
  two.video.bound = false;
  s.account("100000003");
  return s;
}

ActivitiesState activities_from_json(const json& doc) {
  if (!doc.is_object()) bad("activities", "expected an object");
  ActivitiesState s;
  for (const auto& [key, value] : doc.items()) {
    if (key == "accounts") {
      if (!value.is_object()) bad("accounts", "expected an object by QQ number");
      for (const auto& [qq, patch] : value.items()) patch_activity_account(s.account(qq), patch);
    } else if (key == "settings") {
      patch_activities_settings(s.settings, value);
    } else {
      bad(key, "unknown key");
    }
  }
  return s;
}

json activities_to_json(const ActivitiesState& state) {
  json accounts = json::object();
  for (const auto& [qq, a] : state.accounts) accounts[qq] = account_json(a);
  return {{"accounts", accounts},
          {"settings", {{"video_sys_code_text", state.settings.video_sys_code_text}}}};
}

void patch_activity_account(ActivityAccount& account, const json& patch) {
  apply(patch, "account",
        {{"female_mage", [&](const json& v, const std::string&) { patch_mage(account.mage, v); }},
         {"lottery", [&](const json& v, const std::string&) { patch_lottery(account.lottery, v); }},
         {"credit", [&](const json& v, const std::string&) { patch_credit(account.credit, v); }},
         {"video", [&](const json& v, const std::string&) { patch_video(account.video, v); }}});
}

void patch_activities_settings(ActivitiesSettings& settings, const json& patch) {
  apply(patch, "settings",
        {{"video_sys_code_text",
          [&](const json& v, const std::string& k) { settings.video_sys_code_text = bool_of(v, k); }}});
}

std::string dnf_helper_config(const std::string& qq) {
  ActivitiesStore& store = activities_store();
  std::lock_guard lock(store.mutex);
  auto it = store.state.accounts.find(qq_number(qq));
  if (it == store.state.accounts.end() || it->second.mage.token.empty()) return "";
  const FemaleMageState& m = it->second.mage;
  return "\n[account_configs.dnf_helper_info]\nuserId = " + toml_string(m.userId) +
         "\nnickName = " + toml_string(m.nickName) + "\ntoken = " + toml_string(m.token) + "\n";
}

}  // namespace kestrix::sim
