#include "xinyue/sailiyam.h"

#include <chrono>
#include <exception>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "config/deployment.h"
#include "config/sign.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/json.h"
#include "core/log.h"
#include "core/unattended.h"
#include "core/util.h"
#include "service/network.h"
#include "service/reply.h"
#include "xinyue/flows.h"
#include "xinyue/records.h"

namespace kestrix {

namespace {

// ret of the cake flow when no game role is bound to the activity.
constexpr std::int64_t kRoleNotBound = 99998;

// Event texts by the code found in a work log entry. The map is built on the first call and shared
// afterwards; looking up an unknown code with at() throws, which ends the listing.
const std::map<std::string, std::string>& work_events() {
  static const std::map<std::string, std::string> events = {
      {"2168439", "愉快的一天又开始了，是不是该来一杯咖啡？"},
      {"2168440", "遇到需要紧急处理的工作，是时候证明真正的技术了，启动加班模式！工作时长加1小时；"},
      {"2168441", "工作效率超高，能力超强，全能MVP，优秀的你，当然需要发奖金啦，奖励up；"},
      {"2168442", "给流浪猫咪喂吃的导致工作迟到，奖励虽然下降 ，但是撸猫的心情依然美好；"},
  };
  return events;
}

void pause(AccountRunner& runner) {
  KLOG_INFO("等待五秒，防止提示操作太快");
  // The setting may hold fractions of a second; zero or less skips the sleep.
  const double seconds = runner.common_cfg().xinyue._sailiyam_wait_time;
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// An entry whose element 0 is "1023" and element 2 is "2168439" gives "10月23日：" and the coffee
// text. A missing element, a value that isn't text, a date under two characters or an unknown code
// throws, and sailiyam_work_log_lines catches it.
std::string work_log_line(const Json& entry) {
  const std::string& date = entry.at(0).get_ref<const std::string&>();
  const std::string& text = work_events().at(entry.at(2).get_ref<const std::string&>());
  return fmt::format("{}月{}日：{}", date.substr(0, 2), date.substr(2), text);
}

}  // namespace

void xinyue_sailiyam(AccountRunner& runner) {
  show_head_line("DNF进击吧赛利亚");
  const std::string own_qq = uin2qq(runner.cfg().account_info.uin);
  for (const std::string& qq : runner.common_cfg().sailiyam_visit_target_qqs) {
    // An account listed among the targets doesn't visit itself, and no pause is spent on it.
    if (qq == own_qq) continue;
    xinyue_sailiyam_op(runner, fmt::format("拜访好友-{}", qq), "714307", qq);
    pause(runner);
  }
  if (!runner.cfg().function_switches.get_xinyue_sailiyam) {
    KLOG_WARNING("未启用领取DNF进击吧赛利亚活动功能，将跳过");
    return;
  }

  check_xinyue_sailiyam(runner);
  show_xinyue_sailiyam_kouling(runner);
  // The binding check has already sent cake flow 714230 once, so the wait comes before the same
  // flow goes out again.
  pause(runner);
  xinyue_sailiyam_op(runner, "领取蛋糕", "714230");
  xinyue_sailiyam_op(runner, "投喂蛋糕", "714251");
  show_xinyue_sailiyam_work_log(runner);
  // The package id is an argument, so its display flow 715378 is answered before wage flow 714229
  // is sent.
  xinyue_sailiyam_op(runner, "领取工资", "714229", "", get_xinyue_sailiyam_package_id(runner));
  xinyue_sailiyam_op(runner, "全勤奖", "715724");
}

void send_sailiyam_to_work(AccountRunner& runner) { xinyue_sailiyam_op(runner, "出去打工", "714255"); }

void check_xinyue_sailiyam(AccountRunner& runner) {
  constexpr const char* kCtx = "领取蛋糕";
  const Json res = xinyue_sailiyam_op(runner, kCtx, "714230");
  // Only an explicit 99998 counts as unbound; an answer without `ret` or with another number lets
  // the run go on.
  if (!res.contains("ret") || reply_int(res, kCtx, "ret") != kRoleNotBound) return;
  // Nobody is there to close a message box in an unattended run, so the page address and the way
  // to switch the activity off travel in the exception.
  if (unattended()) {
    throw AccountNeedsPerson("DNF进击吧赛利亚活动中未绑定角色，请前往活动页面 https://" + deployment().xinyue_site_host +
                             "/act/a20201023sailiya/index.html 绑定角色后再运行（若无需该功能，可在配置中将get_xinyue_sailiyam设为false）");
  }
  desktop()->open_url("https://" + deployment().xinyue_site_host + "/act/a20201023sailiya/index.html");
  desktop()->message_box(
      "未绑定角色，请前往DNF进击吧赛利亚活动界面进行绑定，然后重新运行程序\n"
      "若无需该功能，可前往配置文件自行关闭该功能",
      "提示", MessageBoxStyle::Warning);
  request_exit(-1);
}

void show_xinyue_sailiyam_kouling(AccountRunner& runner) {
  const Json res = xinyue_sailiyam_op(runner, "输出项", "714618");
  const auto modRet = res.find("modRet");
  // Each level is checked first because operator[] on a const Json must not be given a missing
  // key.
  if (modRet == res.end() || !modRet->is_object() || !modRet->contains("sOutValue2")) return;
  KLOG_INFO("分享口令为： {}", log::outside(json_scalar_text((*modRet)["sOutValue2"])));
}

void show_xinyue_sailiyam_work_log(AccountRunner& runner) {
  constexpr const char* kCtx = "日志列表";
  const Json res = xinyue_sailiyam_op(runner, kCtx, "715201", "", "", false);
  Json entries;
  try {
    entries = reply_member(res, kCtx, "modRet.jData.loglist.list");
  } catch (const ReplyError&) {
    // The work log is only shown: an answer without it shows nothing.
    return;
  }
  if (!entries.is_array() || entries.empty()) return;
  KLOG_INFO("赛利亚打工日志如下");
  for (const std::string& line : sailiyam_work_log_lines(entries)) KLOG_INFO("{}", line);
}

std::string get_xinyue_sailiyam_package_id(AccountRunner& runner) {
  constexpr const char* kCtx = "打工显示";
  const Json res = xinyue_sailiyam_op(runner, kCtx, "715378", "", "", false);
  try {
    return json_scalar_text(reply_member(res, kCtx, "modRet.jData.iPackageId"));
  } catch (const ReplyError&) {
    // No wage to take: the wage flow goes out with an empty package id.
    return "";
  }
}

std::vector<std::string> sailiyam_work_log_lines(const Json& entries) {
  std::vector<std::string> lines;
  // The try encloses the whole loop, so lines already made are kept: if the second of three
  // entries is bad, one line is returned.
  try {
    for (const Json& entry : entries) lines.push_back(work_log_line(entry));
  } catch (const std::exception&) {
    // The listing ends at the first entry it can't show.
  }
  return lines;
}

}  // namespace kestrix
