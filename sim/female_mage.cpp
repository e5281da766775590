// The female-mage awakening activity of the DNF helper app (AMS activity 336524): the query, ten
// item rewards taken once each, the claw-machine draws earned by the week's sign-ins, the
// claw-machine draw itself and the returning-player gift.
//
// Every flow carries the account's bound DNF role, QQ number and skey and the helper app's
// login (userId, nickName, token). The role, QQ number and skey must be the account's; the
// helper login must be the one the activity issued and not expired, else the flow answers
// iRet "700" "登录态失效,请重新登录". The query alone also answers without any token.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "activities.h"
#include "ams.h"
#include "checks.h"
#include "query.h"
#include "services.h"
#include "state.h"

namespace kestrix::sim {

namespace {

constexpr const char* kActivity = "336524";
constexpr const char* kQuery = "712497";
constexpr const char* kSigninDraws = "713370";
constexpr const char* kClawDraw = "712623";
constexpr const char* kReturningGift = "710474";
constexpr const char* kExpired = "登录态失效,请重新登录";

struct ItemReward {
  const char* flow;
  const char* item;
};

constexpr ItemReward kItems[] = {
    {"712951", "时间的引导石 * 10"},          {"712970", "魂灭结晶礼盒 (200个)"},
    {"712971", "神秘契约礼盒 (1天)"},         {"712972", "抗疲劳秘药 (10点)"},
    {"712973", "装备品级调整箱礼盒 (1个)"},   {"712974", "复活币礼盒 (1个)"},
    {"712975", "神秘的符文原石"},             {"712977", "成长胶囊 (50百分比) (Lv50~99)"},
    {"712978", "黑钻(3天)"},                  {"712981", "本职业稀有护石神秘礼盒"},
};

// Sign-ins of a week that each give one claw-machine draw.
constexpr int kDrawThresholds[] = {3, 5, 7};

constexpr const char* kClawPrizes[] = {"灿烂的徽章神秘礼盒", "装备提升礼盒", "复活币礼盒 (1个)"};

void expect(const Exchange& ex, const std::string& key, const std::string& want) {
  std::string sent = body_value(ex, key);
  if (sent != want) reject_bad_parameter(fmt::format("{} is \"{}\", expected \"{}\"", key, sent, want));
}

// The role information of the account's bound DNF role; refused when none is bound.
const json& dnf_role(const Exchange& ex) {
  const auto& roles = ex.ams->account->djc.roles;
  auto it = std::find_if(roles.begin(), roles.end(),
                         [](const json& r) { return r.value("sBizCode", "") == "dnf"; });
  if (it == roles.end() || !it->contains("sRoleInfo"))
    reject_bad_parameter("no DNF role is bound to " + ex.ams->account->qq);
  return (*it)["sRoleInfo"];
}

// The body names the account's DNF role, QQ number and skey, with the role name and nickname
// form-encoded, and leaves the fields of other activities empty.
void check_role_body(const Exchange& ex) {
  const json& role = dnf_role(ex);
  const Account& a = *ex.ams->account;
  std::string server = role.value("serviceID", "");
  expect(ex, "sArea", server);
  expect(ex, "serverId", server);
  expect(ex, "sRoleId", role.value("roleCode", ""));
  expect(ex, "sRoleName", form_encode(role.value("roleName", "")));
  expect(ex, "uin", a.qq);
  expect(ex, "skey", a.skey);
  std::string nick = body_value(ex, "nickName");
  if (nick != form_encode(form_decode(nick))) reject_bad_parameter("nickName \"" + nick + "\" is not form-encoded");
  for (const char* key : {"package_id", "lqlevel", "teamid", "weekDay", "dzid", "page", "iPackageId"})
    expect(ex, key, "");
}

// The helper login the flow carries is the one the activity issued, and still valid.
bool helper_logged_in(const Exchange& ex, const FemaleMageState& m) {
  return !m.token.empty() && m.token_valid && body_value(ex, "token") == m.token &&
         body_value(ex, "userId") == m.userId;
}

Reply query(const FemaleMageState& m) {
  return ams_success("MODULE OK", {{"sOutValue1", std::to_string(m.week_signins)},
                                   {"sOutValue2", std::to_string(m.draws)},
                                   {"sOutValue3", m.returning ? "1" : "0"},
                                   {"jData", {{"rewards", m.rewards.size()}}}});
}

Reply item_reward(FemaleMageState& m, const ItemReward& reward) {
  if (m.rewards.count(reward.flow)) return ams_refusal(kRefused, "您已经领取过该奖励了");
  m.rewards.insert(reward.flow);
  return ams_success(fmt::format("恭喜您获得了{}", reward.item), {{"sOutValue1", reward.flow}});
}

Reply signin_draws(FemaleMageState& m) {
  std::string week = this_week();
  int granted = 0;
  for (int threshold : kDrawThresholds) {
    std::string key = std::to_string(threshold);
    if (m.week_signins < threshold || m.draw_grants.has(week, key)) continue;
    m.draw_grants.add(week, key);
    ++granted;
  }
  if (granted == 0 && m.week_signins < kDrawThresholds[0])
    return ams_refusal(kRefused, fmt::format("本周签到次数不足{}次", kDrawThresholds[0]));
  if (granted == 0) return ams_refusal(kRefused, "您已经领取过本周的抽奖次数了");
  m.draws += granted;
  return ams_success(fmt::format("恭喜您获得了{}次娃娃机抽奖次数", granted),
                     {{"sOutValue1", std::to_string(granted)}});
}

Reply claw_draw(FemaleMageState& m) {
  if (m.draws <= 0) return ams_refusal(kRefused, "您的抽奖次数不足");
  --m.draws;
  const char* prize = kClawPrizes[m.draws_done++ % std::size(kClawPrizes)];
  return ams_success(fmt::format("恭喜您获得了{}", prize), {{"sOutValue1", prize}});
}

Reply returning_gift(FemaleMageState& m) {
  if (!m.returning) return ams_refusal(kRefused, "您不是回归玩家，无法领取该礼包");
  if (m.returning_taken) return ams_refusal(kRefused, "您已经领取过回归礼包了");
  m.returning_taken = true;
  return ams_success("恭喜您获得了回归礼包");
}

Reply reward(const std::string& flow, FemaleMageState& m) {
  for (const ItemReward& item : kItems)
    if (flow == item.flow) return item_reward(m, item);
  if (flow == kSigninDraws) return signin_draws(m);
  if (flow == kClawDraw) return claw_draw(m);
  if (flow == kReturningGift) return returning_gift(m);
  reject_unknown_flow(kActivity, flow, "unknown flow: the female-mage activity has no flow " + flow);
}

Reply female_mage_flow(Exchange& ex) {
  check_role_body(ex);
  return with_activity_account(ex, ex.ams->account->qq, [&](ActivitiesState&, ActivityAccount& a) {
    const std::string& flow = ex.ams->flow_id;
    bool anonymous_query = flow == kQuery && body_value(ex, "token").empty();
    if (!anonymous_query && !helper_logged_in(ex, a.mage)) return ams_refusal("700", kExpired);
    return flow == kQuery ? query(a.mage) : reward(flow, a.mage);
  });
}

}  // namespace

void register_female_mage(Router& router) { router.add_ams_flow(kActivity, "", female_mage_flow); }

}  // namespace kestrix::sim
