#include "activities_state.h"

#include <mutex>

#include "scenario_reader.h"
#include "workdir.h"

namespace kestrix::sim {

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

const FieldTable<FemaleMageState>& FemaleMageState::fields() {
  using M = FemaleMageState;
  static const FieldTable<M> table{
      names_under("female_mage"),
      {field("userId", &M::userId), field("nickName", &M::nickName), field("token", &M::token),
       field("token_valid", &M::token_valid), field("rewards", &M::rewards), field("week_signins", &M::week_signins),
       period_field("draw_grants", &M::draw_grants, this_week), field("draws", &M::draws),
       field("draws_done", &M::draws_done), field("returning", &M::returning),
       field("returning_taken", &M::returning_taken)}};
  return table;
}

const FieldTable<LotteryGiftState>& LotteryGiftState::fields() {
  using L = LotteryGiftState;
  static const FieldTable<L> table{
      names_under("lottery"),
      {field("heizuan_role_bound", &L::heizuan_role_bound), period_field("taken", &L::taken, this_month)}};
  return table;
}

const FieldTable<CreditGiftState>& CreditGiftState::fields() {
  using C = CreditGiftState;
  static const FieldTable<C> table{names_under("credit"),
                                   {field("high_credit", &C::high_credit), field("gamer", &C::gamer),
                                    period_field("taken", &C::taken, this_month)}};
  return table;
}

const FieldTable<VideoState>& VideoState::fields() {
  using V = VideoState;
  static const FieldTable<V> table{
      names_under("video"),
      {field("bound", &V::bound), field("login_days", &V::login_days), field("online_30", &V::online_30),
       period_field("daily", &V::daily, this_day), field("once", &V::once),
       field("system_error", &V::system_error), field("last_vuserid", &V::last_vuserid)}};
  return table;
}

const FieldTable<ActivityAccount>& ActivityAccount::fields() {
  using A = ActivityAccount;
  static const FieldTable<A> table{{.where = "account", .unknown_prefix = "account."},
                                   {field("female_mage", &A::mage), field("lottery", &A::lottery),
                                    field("credit", &A::credit), field("video", &A::video)}};
  return table;
}

const FieldTable<ActivitiesSettings>& ActivitiesSettings::fields() {
  static const FieldTable<ActivitiesSettings> table{
      names_under("settings"), {field("video_sys_code_text", &ActivitiesSettings::video_sys_code_text)}};
  return table;
}

const FieldTable<ActivitiesState>& ActivitiesState::fields() {
  using S = ActivitiesState;
  static const FieldTable<S> table{
      {.where = "activities"},
      {{"accounts",
        [](S& s, const json& v, const std::string&) {
          if (!v.is_object()) bad("accounts", "expected an object by QQ number");
          for (const auto& [qq, patch] : v.items()) patch_record(s.account(qq), patch);
        },
        [](const S& s) {
          json accounts = json::object();
          for (const auto& [qq, a] : s.accounts) accounts[qq] = record_json(a);
          return accounts;
        }},
       field("settings", &S::settings)}};
  return table;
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
