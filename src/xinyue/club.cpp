#include "xinyue/club.h"

#include <chrono>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/util.h"
#include "service/network.h"
#include "service/reply.h"
#include "xinyue/flows.h"
#include "xinyue/teams.h"

namespace kestrix {

namespace {

constexpr const char* kInfoFlowId = "512411";
constexpr const char* kItemsFlowId = "512407";
constexpr const char* kWhitelistFlowId = "673280";

// The local date and time now, with the microseconds of the second.
struct LocalNow {
  std::tm tm{};
  long microseconds = 0;
};

// Reads the clock once, so that the date and the microseconds belong to the same instant.
LocalNow local_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  LocalNow out;
  out.tm = fmt::localtime(seconds);
  const auto since_second = now - std::chrono::system_clock::from_time_t(seconds);
  out.microseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(since_second).count());
  // to_time_t may round up instead of cutting off, which puts the whole second after `now`: 12.7 s
  // taken as 13 gives -300000, shown as 0.
  if (out.microseconds < 0) out.microseconds = 0;
  return out;
}

XinYueOperationConfig gift(const char* iFlowId, const char* sFlowName) {
  XinYueOperationConfig op;
  op.iFlowId = iFlowId;
  op.sFlowName = sFlowName;
  op.package_id = "";
  op.count = 1;
  return op;
}

std::string bold_yellow(const std::string& text) { return color("fg_bold_yellow") + text; }

void log_items(AccountRunner& runner, const std::string& ctx) {
  KLOG_INFO("查询到的心悦道具信息为：{}", query_xinyue_items(runner, ctx).to_string());
}

void log_team_progress(AccountRunner& runner) {
  const XinYueTeamInfo team = query_xinyue_teaminfo(runner, false);
  const std::string& name = runner.cfg().name;
  // An empty id stands for having no team, in which case there is no progress to show.
  if (!team.id.empty()) {
    KLOG_WARNING("{}", bold_yellow(fmt::format("账号 {} 当前队伍进度为 {}/20", name, log::outside(json_scalar_text(team.score)))));
  } else {
    KLOG_WARNING("{}", bold_yellow(fmt::format(
                           "账号 {} 当前尚无有效心悦队伍，可考虑加入或查看文档使用本地心悦组队功能", name)));
  }
}

}  // namespace

// The level is tested before the whitelist: a whitelisted member at level 4 still gets 513581 and
// 673270. From level 5 on, the whitelist decides between 673262 with 673264 and 513573 with
// 673269. The chest 513585 closes the list in all three cases.
std::vector<XinYueOperationConfig> xinyue_gift_operations(std::int64_t xytype, bool whitelisted) {
  std::vector<XinYueOperationConfig> ops;
  if (xytype < 5) {
    ops = {gift("513581", "Y600周礼包_特邀会员"), gift("673270", "月礼包_特邀会员_20200610后使用")};
  } else if (whitelisted) {
    ops = {gift("673262", "周礼包_白名单用户"), gift("673264", "月礼包_白名单用户")};
  } else {
    ops = {gift("513573", "Y600周礼包"), gift("673269", "月礼包_20200610后使用")};
  }
  ops.push_back(gift("513585", "累计宝箱"));
  return ops;
}

std::string format_datetime_with_micros(const std::tm& local_time, long microseconds) {
  std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", local_time);
  // The padding to six digits keeps the fraction right: 1500 microseconds become ".001500", not
  // ".1500".
  if (microseconds != 0) text += fmt::format(".{:06}", microseconds);
  return text;
}

XinYueInfo query_xinyue_info(AccountRunner& runner, const std::string& ctx, bool print_res) {
  const Json res = xinyue_battle_ground_op(runner, ctx, kInfoFlowId, "", print_res);
  return make_xinyue_info(reply_object(res, ctx, "modRet"), ctx);
}

XinYueItemInfo query_xinyue_items(AccountRunner& runner, const std::string& ctx) {
  const Json res = xinyue_battle_ground_op(runner, ctx, kItemsFlowId);
  return make_xinyue_item_info(reply_object(res, ctx, "modRet"), ctx);
}

bool query_xinyue_whitelist(AccountRunner& runner, const std::string& ctx, bool print_res) {
  const Json res = xinyue_battle_ground_op(runner, ctx, kWhitelistFlowId, "", print_res);
  // Any number other than 0 counts as whitelisted.
  return reply_int(res, ctx, "modRet.sOutValue1") != 0;
}

void xinyue_operations(AccountRunner& runner) {
  show_head_line("DNF地下城与勇士心悦特权专区");
  const AccountConfig& cfg = runner.cfg();
  if (!cfg.function_switches.get_xinyue) {
    KLOG_WARNING("未启用领取心悦特权专区功能，将跳过");
    return;
  }
  if (cfg.xinyue_operations.empty()) {
    KLOG_WARNING("未设置心悦相关操作信息，将跳过");
    return;
  }

  // From here the order matters: items and score are read before anything is sent, so that the
  // same queries after the operations show what changed.
  log_items(runner, "6.1.0 操作前查询各种道具信息");
  const XinYueInfo old_info = query_xinyue_info(runner, "6.1 操作前查询成就点信息");
  const bool whitelisted = query_xinyue_whitelist(runner, "6.2 查询心悦白名单");

  // The gifts go first, then the configured operations in their own order. A member at level 6
  // with two configured entries gets five operations, each repeated by its own count.
  std::vector<XinYueOperationConfig> ops = xinyue_gift_operations(old_info.xytype, whitelisted);
  ops.insert(ops.end(), cfg.xinyue_operations.begin(), cfg.xinyue_operations.end());
  // All operations use the level read at the start, even if one of them were to change it.
  for (const XinYueOperationConfig& op : ops) do_xinyue_op(runner, old_info.xytype, op);

  log_items(runner, "6.3.0 操作完成后查询各种道具信息");
  // Asked anew because the operations' replies aren't kept. The gain is the difference of the two
  // scores: 100 before and 130 after is reported as 30.
  const XinYueInfo new_info = query_xinyue_info(runner, "6.3 操作完成后查询成就点信息");
  KLOG_WARNING("{}", bold_yellow(fmt::format("账号 {} 本次心悦相关操作共获得 {} 个成就点（ {} -> {} ）",
                                             cfg.name, new_info.score - old_info.score,
                                             old_info.score, new_info.score)));
  log_team_progress(runner);
}

void take_xinyue_team_award(AccountRunner& runner) {
  // The team's flows of the privilege area.
  constexpr const char* kQueryTeamInfoFlowId = "513818";
  constexpr const char* kTakeTeamAwardFlowId = "514385";
  // Only the level is needed here, to be sent with both operations.
  const std::int64_t xytype = query_xinyue_info(runner, "获取心悦信息", false).xytype;
  XinYueOperationConfig query_team;
  query_team.iFlowId = kQueryTeamInfoFlowId;
  query_team.sFlowName = "查询小队信息";
  query_team.count = 1;
  query_team.package_id = "";
  // Copies the query's single count and empty package, so only the flow and the name shown in the
  // logs are replaced.
  XinYueOperationConfig take_award = query_team;
  take_award.iFlowId = kTakeTeamAwardFlowId;
  take_award.sFlowName = "领取组队奖励";
  do_xinyue_op(runner, xytype, query_team);
  do_xinyue_op(runner, xytype, take_award);
}

void do_xinyue_op(AccountRunner& runner, std::int64_t xytype, const XinYueOperationConfig& op) {
  const LocalNow now = local_now();
  const std::int64_t required_hour = runner.common_cfg().xinyue.submit_task_after;
  const double wait = runner.common_cfg().retry.request_wait_time;
  // A count of 0 or less sends nothing.
  for (std::int64_t i = 1; i <= op.count; ++i) {
    const std::string ctx = fmt::format("6.2 心悦操作： {}({}/{})", op.sFlowName, i, op.count);
    // Compares whole local hours: with a limit of 17, 16:59 is held back and 17:00 is sent. As
    // `now` isn't read again, either all repetitions are sent or none, even if the hour is reached
    // during the loop.
    if (now.tm.tm_hour < required_hour) {
      KLOG_WARNING("当前时间为{}，在本日{}点之前，将不执行操作: {}",
                   format_datetime_with_micros(now.tm, now.microseconds), required_hour, ctx);
      continue;
    }
    xinyue_battle_ground_op(runner, ctx, op.iFlowId, op.package_id, true, xytype);
    KLOG_DEBUG("心悦操作 {} ok，等待{}s，避免请求过快报错", log::outside(op.sFlowName), wait);
    // The pause also follows the last repetition, so it separates this operation from the first
    // request of the next one.
    sleep_seconds(wait);
  }
}

}  // namespace kestrix
