// The club's Sailiyam work activity (AMS activity 339263, "DNF进击吧赛利亚"): visits to friends'
// Sailiyam, the daily cake and its feeding, the share code, sending Sailiyam out to work, the
// work log, the wage and the full-attendance award.
//
// A member whose game role is not bound to the activity gets ret 99998 from every flow. Work
// lasts the setting work_seconds; once it is over, the wage's package id waits in the work
// display and the day's event is in the work log. Every flow carries page 1; the visit names
// the friend in dzid, the wage its package in iPackageId; the club's fields stay empty.
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "ams.h"
#include "scenario_reader.h"
#include "services.h"
#include "state.h"
#include "xinyue_flows.h"

namespace kestrix::sim {

namespace {

constexpr const char* kUnbound = "99998";
constexpr const char* kVisit = "714307";
constexpr const char* kWage = "714229";

// Digits with at least one that isn't zero: "0123" passes, "" and "000" don't. It accepts just
// what club_qq accepts, so visit can convert the number without an exception.
bool is_qq(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos &&
         s.find_first_not_of('0') != std::string::npos;
}

// Runs before the lock is taken and before the binding is looked at, so a malformed body is
// rejected even for an unbound member.
void check_sailiyam_body(const Exchange& ex) {
  const std::string& flow = ex.ams->flow_id;
  if (body_value(ex, "page") != "1") reject_bad_parameter("Sailiyam flows carry page 1");
  expect_empty(ex, {"package_id", "lqlevel", "teamid", "weekDay", "sArea", "sRoleId", "uin", "userId",
                    "token", "sRoleName", "serverId", "skey", "nickName"});
  if (flow != kVisit) expect_empty(ex, {"dzid"});
  else if (!is_qq(body_value(ex, "dzid")))
    reject_bad_parameter("dzid \"" + body_value(ex, "dzid") + "\" is no QQ number");
  if (flow != kWage) expect_empty(ex, {"iPackageId"});
}

using SailiyamHandler = std::function<Reply(Exchange&, ClubState&, ClubMember&, SailiyamState&)>;

// Wraps a handler in the steps all these flows share: body check, lock and member lookup, binding
// check. The handler is captured by value because the returned function outlives this call.
Handler sailiyam_flow(SailiyamHandler work) {
  return [work](Exchange& ex) {
    check_sailiyam_body(ex);
    return with_member(ex, [&](ClubState& club, ClubMember& m) {
      if (!m.sailiyam.bound) return ams_refusal(kUnbound, "您还没有绑定角色，请先前往活动页面绑定");
      return work(ex, club, m, m.sailiyam);
    });
  };
}

// The format is chosen at run time, so it needs fmt::runtime; the time is the host's local time.
std::string now_text(const char* format) {
  return fmt::format(fmt::runtime(format), fmt::localtime(std::time(nullptr)));
}

Reply visit(Exchange& ex, ClubState& club, ClubMember& m, SailiyamState& s) {
  std::string friend_qq = qq_number(body_value(ex, "dzid"));
  if (friend_qq == m.qq) return ams_refusal(kRefused, "不能拜访自己的赛利亚");
  if (s.visits.has(this_day(), friend_qq)) return ams_refusal(kRefused, "今天已经拜访过这位好友了");
  s.visits.add(this_day(), friend_qq);
  ++club.member(friend_qq).sailiyam.visitors;
  return ams_success("拜访成功，好友的赛利亚很开心");
}

Reply take_cake(Exchange&, ClubState&, ClubMember&, SailiyamState& s) {
  if (s.cake.has(this_day(), "cake")) return ams_refusal(kRefused, "今天已经领取过蛋糕了");
  s.cake.add(this_day(), "cake");
  return ams_success("领取蛋糕成功");
}

// Without a set share code, the code is built from the number: member 100000001 gets
// "SLY100000001".
Reply outputs(Exchange&, ClubState&, ClubMember& m, SailiyamState& s) {
  std::string code = s.kouling.empty() ? "SLY" + m.qq : s.kouling;
  return ams_success("MODULE OK", {{"sOutValue1", std::to_string(s.visitors)}, {"sOutValue2", code}});
}

Reply feed_cake(Exchange&, ClubState&, ClubMember&, SailiyamState& s) {
  if (!s.cake.has(this_day(), "cake")) return ams_refusal(kRefused, "请先领取蛋糕");
  if (s.cake.has(this_day(), "fed")) return ams_refusal(kRefused, "今天已经投喂过蛋糕了");
  s.cake.add(this_day(), "fed");
  return ams_success("投喂成功，赛利亚的心情变好了");
}

// Entries are lists of day, time and event code, sent in the order they were logged; total is the
// number of entries.
Reply work_log(Exchange&, ClubState&, ClubMember&, SailiyamState& s) {
  json list = json::array();
  for (const json& entry : s.work_log) list.push_back(entry);
  return ams_success("MODULE OK", {{"jData", {{"loglist", {{"list", list}, {"total", s.work_log.size()}}}}}});
}

// The package id is sent only in state "done"; take_wage expects the same id back.
Reply work_display(Exchange&, ClubState&, ClubMember&, SailiyamState& s) {
  json data = {{"status", s.work}};
  if (s.work == "done") data["iPackageId"] = s.wage_package;
  return ams_success("MODULE OK", {{"jData", data}});
}

Reply take_wage(Exchange& ex, ClubState&, ClubMember&, SailiyamState& s) {
  if (s.work != "done") return ams_refusal(kRefused, "赛利亚还没有完成打工，暂时没有工资可以领取");
  if (body_value(ex, "iPackageId") != s.wage_package) return ams_refusal(kRefused, "礼包信息有误");
  s.work = "idle";
  s.wage_package.clear();
  s.wages.add(this_month(), std::to_string(s.wages.current(this_month()).size() + 1));
  return ams_success("领取工资成功");
}

Reply attendance(Exchange&, ClubState& club, ClubMember&, SailiyamState& s) {
  if (s.attendance.has(this_month(), "award")) return ams_refusal(kRefused, "本月已经领取过全勤奖了");
  if (s.wages.current(this_month()).size() < static_cast<std::size_t>(club.settings.attendance_days))
    return ams_refusal(kRefused, fmt::format("本月打工不足{}天，暂不可领取全勤奖", club.settings.attendance_days));
  s.attendance.add(this_month(), "award");
  return ams_success("领取全勤奖成功");
}

Reply go_to_work(Exchange&, ClubState&, ClubMember&, SailiyamState& s) {
  if (s.work == "working") return ams_refusal(kRefused, "赛利亚正在打工中");
  if (s.work == "done") return ams_refusal(kRefused, "请先领取上次打工的工资");
  s.work = "working";
  // settle_work adds work_seconds to this to find when the work ends.
  s.work_started_at = static_cast<std::int64_t>(std::time(nullptr));
  // The kWorkStart code marks this entry as a start, which settle_work leaves out when it counts
  // finished work.
  s.work_log.push_back(json::array({now_text("{:%m%d}"), now_text("{:%H:%M}"), kWorkStart}));
  return ams_success("赛利亚出去打工啦");
}

}  // namespace

void register_xinyue_sailiyam(Router& router) {
  router.add_ams_flow(kSailiyamActivity, kVisit, sailiyam_flow(visit));
  router.add_ams_flow(kSailiyamActivity, "714230", sailiyam_flow(take_cake));
  router.add_ams_flow(kSailiyamActivity, "714618", sailiyam_flow(outputs));
  router.add_ams_flow(kSailiyamActivity, "714251", sailiyam_flow(feed_cake));
  router.add_ams_flow(kSailiyamActivity, "715201", sailiyam_flow(work_log));
  router.add_ams_flow(kSailiyamActivity, "715378", sailiyam_flow(work_display));
  router.add_ams_flow(kSailiyamActivity, kWage, sailiyam_flow(take_wage));
  router.add_ams_flow(kSailiyamActivity, "715724", sailiyam_flow(attendance));
  router.add_ams_flow(kSailiyamActivity, "714255", sailiyam_flow(go_to_work));
}

}  // namespace kestrix::sim
