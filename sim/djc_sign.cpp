// The DJC sign-in activity (AMS activity 11117): the daily sign-in, the beans given for signing
// in, the list of days signed this month, and the consecutive-sign-in rewards, each claimable
// once a month.
#include <algorithm>

#include <fmt/format.h>

#include "ams.h"
#include "catalogue.h"
#include "services.h"
#include "state.h"

namespace kestrix::sim {

namespace {

constexpr const char* kSignIn = "96939";
constexpr const char* kSignBeans = "324410";
constexpr const char* kSignedDays = "96938";

// Both ex.ams and its account pointer are dereferenced unchecked, so a handler below must run only
// with an AMS exchange whose account is already set.
Account& account_of(Exchange& ex) { return *ex.ams->account; }

void earn(Account& a, int beans) {
  a.balance += beans;
  a.allin += beans;
}

Reply sign_in(Exchange& ex) {
  Account& a = account_of(ex);
  if (a.sign.signed_today) return ams_refusal(kRefused, "您今天已经签到过了");
  a.sign.signed_today = true;
  ++a.sign.signed_days;
  return ams_success("签到成功", {{"sOutValue1", std::to_string(a.sign.signed_days)}});
}

Reply sign_beans(Exchange& ex) {
  Account& a = account_of(ex);
  // The flag set by sign_in gates the beans, so the two flows have to arrive in that order.
  if (!a.sign.signed_today) return ams_refusal(kRefused, "请先完成今天的签到");
  if (a.sign.beans_taken_today) return ams_refusal(kRefused, "您今天已经领取过签到聚豆了");
  a.sign.beans_taken_today = true;
  earn(a, ex.state.sign_beans);
  return ams_success(fmt::format("恭喜您获得了{}聚豆", ex.state.sign_beans),
                     {{"sOutValue1", std::to_string(ex.state.sign_beans)}});
}

// One entry per day signed this month, dated from the first of the month on.
Reply signed_days(Exchange& ex) {
  Account& a = account_of(ex);
  // day is cut as YYYYMMDD: "20201015" gives "202010", then "2020" and "10". Once a day has been
  // signed, the text needs at least four characters, or substr(4, 2) throws.
  std::string month = a.sign.day.substr(0, 6);
  json days = json::array();
  for (int i = 0; i < a.sign.signed_days; ++i) {
    // The dates are made up from the count: three signed days give 01, 02 and 03, whichever days
    // they were. min keeps a count above 31 from producing day 32; it repeats 31 instead.
    std::string date = fmt::format("{}-{}-{:02}", month.substr(0, 4), month.substr(4, 2), std::min(i + 1, 31));
    days.push_back({{"iFlowId", kSignIn}, {"dtGetDate", date}});
  }
  return ams_success("MODULE OK", {{"data", days}});
}

Reply reward_rule(Exchange& ex) {
  Account& a = account_of(ex);
  const std::string& flow = ex.ams->flow_id;
  auto rule = std::find_if(ex.state.sign_rules.begin(), ex.state.sign_rules.end(),
                           [&](const SignRewardRule& r) { return r.iFlowId == flow; });
  // rule is dereferenced right after this, so reject_unknown_flow must not return.
  if (rule == ex.state.sign_rules.end())
    reject_unknown_flow(ex.ams->activity_id, flow, "unknown flow: no sign-in reward rule has flow " + flow);
  if (rule->iCanUse != json(1)) return ams_refusal(kRefused, "该奖励暂不可领取");
  if (a.sign.claimed_rewards.count(flow)) return ams_refusal(kRefused, "您本月已经领取过该奖励了");
  if (a.sign.signed_days < rule->iDays)
    return ams_refusal(kRefused, fmt::format("本月签到天数不足{}天", rule->iDays));
  // Claims are remembered by flow id, so each rule pays once until the set is emptied.
  a.sign.claimed_rewards.insert(flow);
  earn(a, rule->beans);
  return ams_success(fmt::format("恭喜您获得了{}聚豆", rule->beans),
                     {{"sOutValue1", std::to_string(rule->beans)}});
}

}  // namespace

void register_djc_sign(Router& router) {
  std::string activity(catalogue::kSignActivityId);
  router.add_ams_flow(activity, kSignIn, sign_in);
  router.add_ams_flow(activity, kSignBeans, sign_beans);
  router.add_ams_flow(activity, kSignedDays, signed_days);
  router.add_ams_flow(activity, "", reward_rule);
}

}  // namespace kestrix::sim
