// The DJC app's daily tasks and bean shop: the task list with the day's progress and the
// activity chests (Usertask.php get_usertask_list), claiming a task's reward once a day
// (receive_usertask), the app's task report (app.task.report), and buying DNF goods with beans
// for the bound DNF role (i_buy.cgi), refused with -9905 as often as the scenario says.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "checks.h"
#include "djc_state.h"
#include "query.h"
#include "services.h"
#include "state.h"

namespace kestrix::sim {

namespace {

using checks::Shape;

// A task of the day: done when the account did `event` today (or signed in, for "sign").
struct DayTask {
  const char* iruleId;
  const char* sTask;
  // Must match the text put into done_today exactly; "sign" is the exception, which done reads
  // from the sign-in state.
  const char* event;
  int activity;  // points toward the chests
  int beans;     // the reward
};

// The six tasks give 10 points each, 60 in all, so the silver chest takes two finished tasks and
// the gold one four.
const std::vector<DayTask>& day_tasks() {
  static const std::vector<DayTask> tasks = {
      {"100003", "每日签到", "sign", 10, 2},
      {"100004", "逛逛活动中心", "activity_center", 10, 2},
      {"100066", "礼包达人", "gift", 10, 5},
      {"100040", "绝不错亿", "lottery", 10, 5},
      {"302124", "有理想", "wish", 10, 5},
      {"327091", "兑换有礼", "exchange", 10, 10},
  };
  return tasks;
}

struct Chest {
  const char* key;
  const char* iruleId;
  const char* sTask;
  int needed;  // activity points
  int beans;
};

const std::vector<Chest>& chests() {
  static const std::vector<Chest> list = {
      {"silver", "100001", "活跃度银宝箱", 20, 10},
      {"gold", "100002", "活跃度金宝箱", 40, 20},
  };
  return list;
}

// The account's day, started again when the date has moved on.
DjcAccountState& today_of(Account& a) {
  const std::string today = this_day();
  roll_over(a, today);
  roll_djc_day(a.djc, today);
  return a.djc;
}

bool done(Account& a, const DayTask& task) {
  // signed_today is set by the AMS flow in djc_sign.cpp, so a "sign" entry in done_today would
  // have no effect.
  if (std::string(task.event) == "sign") return a.sign.signed_today;
  return a.djc.done_today.count(task.event) > 0;
}

// Worked out afresh from the finished tasks and stored nowhere; taking a reward therefore does not
// lower the points.
int activity_points(Account& a) {
  int points = 0;
  for (const DayTask& task : day_tasks()) {
    if (done(a, task)) points += task.activity;
  }
  return points;
}

// iStatus: 0 not complete, 1 reward ready, 2 reward taken.
std::string status_of(const DjcAccountState& djc, const std::string& rule, bool complete) {
  // Checked first, so a reward that a scenario marks as taken shows 2 even when its task is not
  // complete.
  if (djc.rewards_taken_today.count(rule)) return "2";
  return complete ? "1" : "0";
}

Reply task_list(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::djc, "usertask");
  DjcAccountState& djc = today_of(r.account);
  json day = json::array();
  for (const DayTask& task : day_tasks()) {
    const bool complete = done(r.account, task);
    day.push_back({{"iruleId", task.iruleId},
                   {"sTask", task.sTask},
                   {"iCurrentNum", complete ? "1" : "0"},
                   {"iCompleteNum", "1"},
                   {"iActivity", std::to_string(task.activity)},
                   {"iBeans", std::to_string(task.beans)},
                   {"iStatus", status_of(djc, task.iruleId, complete)}});
  }
  // Both chests show the same total, which may exceed what they need: with three tasks done,
  // silver reads 30 of 20 and is ready, gold 30 of 40 and is not.
  const int points = activity_points(r.account);
  json chest_list = json::object();
  for (const Chest& chest : chests()) {
    chest_list[chest.key] = {{"iruleId", chest.iruleId},
                             {"sTask", chest.sTask},
                             {"iCurrentNum", std::to_string(points)},
                             {"iCompleteNum", std::to_string(chest.needed)},
                             {"iBeans", std::to_string(chest.beans)},
                             {"iStatus", status_of(djc, chest.iruleId, points >= chest.needed)}};
  }
  return Reply::json_reply({{"ret", "0"},
                            {"msg", "ok"},
                            {"data", {{"list", {{"day", day}, {"week", json::array()}}}, {"chest_list", chest_list}}}});
}

// Tasks and chests share one id space and one rewards_taken_today set, so their rule ids must not
// collide: the chest loop would override the task's result.
Reply take_reward(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::djc, "take_task_reward");
  DjcAccountState& djc = today_of(r.account);
  const std::string rule = r.query.at("iruleId");
  bool known = false;
  bool complete = false;
  int beans = 0;
  for (const DayTask& task : day_tasks()) {
    if (task.iruleId == rule) {
      known = true;
      complete = done(r.account, task);
      beans = task.beans;
    }
  }
  for (const Chest& chest : chests()) {
    if (chest.iruleId == rule) {
      known = true;
      complete = activity_points(r.account) >= chest.needed;
      beans = chest.beans;
    }
  }
  if (!known) return Reply::json_reply({{"ret", "-1"}, {"msg", "任务不存在"}});
  if (!complete) return Reply::json_reply({{"ret", "-1009"}, {"msg", "任务尚未完成"}});
  if (djc.rewards_taken_today.count(rule)) {
    return Reply::json_reply({{"ret", "-1010"}, {"msg", "今天已经领取过该任务的奖励了"}});
  }
  // Recorded together with the payment; without it the same rule would pay again on the next
  // request.
  djc.rewards_taken_today.insert(rule);
  r.account.balance += beans;
  r.account.allin += beans;
  return Reply::json_reply(
      {{"ret", "0"}, {"msg", fmt::format("恭喜您获得了{}聚豆", beans)}, {"data", {{"iBeans", beans}}}});
}

// Usertask.php serves both the list and the claim, told apart by `optype`.
Reply usertask(Exchange& ex) {
  // Any other optype, or none, gets the list, which pays nothing.
  if (find_value(ex.query, "optype").value_or("") == "receive_usertask") return take_reward(ex);
  return task_list(ex);
}

Reply task_report(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::gateway, "task_report");
  DjcAccountState& djc = today_of(r.account);
  const std::string type = form_decode(r.query.at("task_type"));
  // This is the one event the app may report itself; accepting others would let a report finish
  // tasks such as "exchange" without the action behind them.
  if (type != "activity_center") {
    return Reply::json_reply({{"ret", -1}, {"msg", "未知的任务类型：" + type}});
  }
  djc.done_today.insert(type);
  return Reply::json_reply({{"ret", 0}, {"msg", "ok"}, {"data", {{"task_type", type}}}});
}

// The DNF role the app delivers goods to: the last bound role of dnf, as the client keeps it.
const json* dnf_role(const DjcAccountState& djc) {
  // Points into djc.roles, so it goes stale when that vector is changed; null means no DNF role is
  // bound.
  const json* found = nullptr;
  for (const json& role : djc.roles) {
    if (role.value("sBizCode", "") == "dnf") found = &role;
  }
  return found;
}

Reply exchange(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::djc, "exchangeItems");
  DjcAccountState& djc = today_of(r.account);
  const json* role = dnf_role(djc);
  if (role == nullptr) return Reply::json_reply({{"ret", "-9001"}, {"msg", "请先绑定地下城与勇士的角色"}});
  // A role without sRoleInfo gives an empty object, and the comparisons below then run against
  // empty text.
  const json info = role->value("sRoleInfo", json::object());
  const std::string zone = r.query.at("iZone");
  const std::string role_id = r.query.at("lRoleId");
  const std::string role_name = form_decode(r.query.at("rolename"));
  // iZone is held against serviceID, not areaID. In the dnf sample both are 11, so a custom role
  // with different values is needed to tell them apart.
  if (zone != info.value("serviceID", "") || role_id != info.value("roleCode", "") ||
      role_name != info.value("roleName", "")) {
    checks::reject(Shape::djc, checks::kBadParameters, "角色信息与绑定的角色不一致",
                   fmt::format("exchange for role {}/{}/{} but the bound dnf role is {}/{}/{}", zone,
                               role_id, role_name, info.value("serviceID", ""),
                               info.value("roleCode", ""), info.value("roleName", "")));
  }
  if (djc.exchange_refusals > 0) {
    // Used up before the goods and the balance are looked at, and no beans are taken. With
    // exchange_refusals at 2, the first two attempts get -9905 and the third goes on.
    --djc.exchange_refusals;
    return Reply::json_reply({{"ret", "-9905"}, {"msg", "系统繁忙，请稍后再试"}});
  }
  const std::string goods_id = r.query.at("iGoodsSeqId");
  const auto goods = ex.state.djc.shop_goods.find(goods_id);
  if (goods == ex.state.djc.shop_goods.end()) {
    return Reply::json_reply({{"ret", "-1"}, {"msg", "商品不存在：" + goods_id}});
  }
  const std::int64_t price = goods->second.value("price", 0);
  // A balance equal to the price is enough: 10 beans buy goods 753 and leave 0.
  if (r.account.balance < price) return Reply::json_reply({{"ret", "-9908"}, {"msg", "聚豆余额不足"}});
  r.account.balance -= price;
  // Appended before the reply is built, so iOrderNum is 1 for the first exchange.
  djc.exchanged.push_back(goods_id);
  // Finishes task 327091 for today, worth 10 points.
  djc.done_today.insert("exchange");
  return Reply::json_reply({{"ret", "0"},
                            {"msg", "兑换成功"},
                            {"data", {{"iGoodsSeqId", goods_id},
                                      {"sGoodsName", goods->second.value("name", "")},
                                      {"iPrice", price},
                                      {"iOrderNum", djc.exchanged.size()}}}});
}

}  // namespace

void register_djc_tasks(Router& router) {
  const auto& list = catalogue::entry("usertask");
  // take_task_reward gets no route of its own, because the claim shares this path with the list.
  router.add(list.host_setting, list.method, list.path, usertask);
  router.add_gateway(catalogue::service_of(catalogue::entry("task_report")), task_report);
  const auto& shop = catalogue::entry("exchangeItems");
  router.add(shop.host_setting, shop.method, shop.path, exchange);
}

}  // namespace kestrix::sim
