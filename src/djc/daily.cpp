// The daily DJC routine: sign-in and its rewards, the in-app tasks, the daily task rewards, the
// bean exchange of the configured DNF items, and the account's bean balance.
#include "djc/daily.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/util.h"
#include "djc/gifts.h"
#include "djc/rules.h"
#include "djc/urls.h"
#include "service/account_runner.h"
#include "service/reply.h"

namespace kestrix {
namespace {

// Flows of the DJC sign-in activity.
constexpr const char* kSignInFlow = "96939";
constexpr const char* kSignInBeansFlow = "324410";
constexpr const char* kSignedDaysFlow = "96938";

// prefix is the step number shown in the request's description and name appears only there too;
// iRuleId is what finds the task in the reply and claims its reward.
struct DailyTask {
  const char* prefix;
  const char* iRuleId;
  const char* name;
};

// The daily tasks whose rewards are collected before the exchange, in this order.
constexpr DailyTask kDailyTasks[] = {
    {"4.1.1", "100066", "礼包达人"},   {"4.1.2", "100040", "绝不错亿"},
    {"4.1.3", "302124", "有理想"},     {"4.1.4", "100001", "活跃度银宝箱"},
    {"4.1.5", "100002", "活跃度金宝箱"},
};
// The task rewarded for an exchange, collected after it.
constexpr DailyTask kExchangeTask = {"4.3.1", "327091", "兑换有礼"};

// allin is the total ever obtained and balance is what is left to spend.
struct Balance {
  std::int64_t allin = 0;
  std::int64_t balance = 0;
};

Balance read_balance(const Json& reply, std::string_view ctx) {
  return {reply_int(reply, ctx, "data.allin"), reply_int(reply, ctx, "data.balance")};
}

}  // namespace

// The steps build on each other: the first balance must be read before anything is earned, tasks
// are completed before their rewards are asked for, and the last balance comes after the exchange.
// Nothing is caught here, so an exception from one step leaves out the rest and the summary.
void djc_operations(AccountRunner& runner) {
  show_head_line("开始道聚城相关操作");
  if (!runner.cfg().function_switches.get_djc) {
    KLOG_WARNING("未启用领取道聚城功能，将跳过");
    return;
  }

  constexpr std::string_view kBefore = "1. 操作前：查询余额";
  const Balance before = read_balance(runner.query_balance(std::string(kBefore)), kBefore);
  sign_in_and_take_awards(runner);
  complete_tasks(runner);
  take_task_awards_and_exchange_items(runner);
  constexpr std::string_view kAfter = "5. 操作全部完成后：查询余额";
  const Balance after = read_balance(runner.query_balance(std::string(kAfter)), kAfter);

  // The gain is the growth of allin, because the exchange lowers balance. If 40 beans are earned
  // and 100 spent, allin goes from 1000 to 1040 and balance from 500 to 440, and 40 is reported.
  KLOG_WARNING("{}{}", color("fg_bold_yellow"),
               fmt::format("账号 {} 本次道聚城操作共获得 {} 个豆子（历史总获取： {} -> {}  余额： {} -> {} ）",
                           runner.cfg().name, after.allin - before.allin, before.allin, after.allin,
                           before.balance, after.balance));
}

// The sign-in requests share one address and one body template; the flow id put in here is what
// tells signing in, taking beans and listing the signed days apart.
std::string sign_flow_data(AccountRunner& runner, const std::string& iFlowId) {
  return runner.format(runner.catalogue<DjcUrls>().sign_raw_data, {{"iFlowId", iFlowId}});
}

void sign_in_and_take_awards(AccountRunner& runner) {
  runner.get("2.1.1 发送imsdk登录事件", runner.catalogue<DjcUrls>().imsdk_login);
  runner.get("2.1.2 发送app登录事件", runner.catalogue<DjcUrls>().user_login_event);
  runner.post("2.2 签到", runner.catalogue<DjcUrls>().sign, sign_flow_data(runner, kSignInFlow));
  runner.post("2.3 领取签到赠送的聚豆", runner.catalogue<DjcUrls>().sign, sign_flow_data(runner, kSignInBeansFlow));

  constexpr std::string_view kSignedDays = "2.3.1 查询签到日期列表";
  // Asked after the sign-in above, so that the list can already include today. Only its length is
  // used, as the number of signed days.
  const Json signed_days_reply = runner.post(std::string(kSignedDays), runner.catalogue<DjcUrls>().sign,
                                             sign_flow_data(runner, kSignedDaysFlow), {}, false);
  const auto signed_days =
      static_cast<std::int64_t>(reply_list(signed_days_reply, kSignedDays, "modRet.data").size());

  constexpr std::string_view kRewardRules = "2.3.2 查询连续签到奖励规则";
  const Json rules = runner.get(std::string(kRewardRules), runner.catalogue<DjcUrls>().sign_reward_rule, {}, false);
  // Unlike the fixed flows above, the flow id for each of these rewards comes from the rule
  // itself. iDays serves only to describe the request.
  for (const Json& rule : sign_rewards_to_claim(reply_list(rules, kRewardRules, "data"), signed_days, kRewardRules)) {
    runner.post(fmt::format("2.3.3 领取连续签到{}天奖励", json_text(reply_member(rule, kRewardRules, "iDays"))),
                runner.catalogue<DjcUrls>().sign, sign_flow_data(runner, json_text(reply_member(rule, kRewardRules, "iFlowId"))));
  }
}

// Does the things that some daily tasks ask for, so it must run before the rewards are collected.
// A step that is switched off is only logged; the later reward step still queries that task and
// goes by the state it finds.
void complete_tasks(AccountRunner& runner) {
  runner.get("3.1 模拟点开活动中心", runner.catalogue<DjcUrls>().task_report, {{"task_type", "activity_center"}});

  if (runner.cfg().mobile_game_role_info.enabled()) {
    take_mobile_game_gift(runner);
  } else {
    KLOG_INFO("未启用自动完成《礼包达人》任务功能");
  }

  if (runner.cfg().function_switches.make_wish) {
    make_wish(runner);
  } else {
    KLOG_INFO("未启用自动完成《有理想》任务功能");
  }
}

void take_task_awards_and_exchange_items(AccountRunner& runner) {
  for (const DailyTask& task : kDailyTasks) take_task_award(runner, task.prefix, task.iRuleId, task.name);
  exchange_items(runner);
  // Runs even when exchange_items returned early or no exchange succeeded; the task's state in the
  // reply decides whether a reward is claimed.
  take_task_award(runner, kExchangeTask.prefix, kExchangeTask.iRuleId, kExchangeTask.name);
}

// Queries the task list again for each task instead of sharing one reply, so the check sees
// progress made by earlier steps. When the task is incomplete or not listed, no claim is sent.
void take_task_award(AccountRunner& runner, const std::string& prefix, const std::string& iRuleId,
                                    const std::string& taskName) {
  const std::string ctx = fmt::format("{} 查询当前任务状态", prefix);
  const Json taskinfo = runner.get(ctx, runner.catalogue<DjcUrls>().usertask, {}, false);
  if (can_take_task_award(taskinfo, iRuleId, ctx)) {
    runner.get(fmt::format("{} 领取任务-{}-奖励", prefix, taskName), runner.catalogue<DjcUrls>().take_task_reward,
        {{"iruleId", iRuleId}});
  }
}

// Puts the daily tasks and the chests into one list and looks for the rule id there. The first
// match decides: progress 1 of 2 gives false, 2 of 2 or more gives true. An id that is not found
// also gives false, just like an unfinished task.
bool can_take_task_award(const Json& taskinfo, const std::string& iRuleId, std::string_view ctx) {
  // task points into the reply's data instead of copying it, and where is the path to that entry,
  // used when its fields are read.
  struct Candidate {
    const Json* task;
    std::string where;
  };
  std::vector<Candidate> candidates;
  const Json& day = reply_list(taskinfo, ctx, "data.list.day");
  for (std::size_t i = 0; i < day.size(); ++i) {
    candidates.push_back({&day[i], fmt::format("data.list.day[{}]", i)});
  }
  // The chests come as an object keyed by chest; only the values matter.
  const Json& chests = reply_entries(taskinfo, ctx, "data.chest_list");
  std::size_t k = 0;
  // Iterators handle both an object and an array here. k is needed only to give an array entry its
  // position in the path, since it.key() is for objects.
  for (auto it = chests.begin(); it != chests.end(); ++it, ++k) {
    candidates.push_back({&*it, chests.is_object() ? fmt::format("data.chest_list.{}", it.key())
                                                   : fmt::format("data.chest_list[{}]", k)});
  }

  // The id arrives as text and is turned into a number once, so the comparison below is between
  // integers.
  const std::int64_t rule_id = read_int(Json(iRuleId));
  for (const Candidate& c : candidates) {
    if (reply_int(*c.task, ctx, "iruleId", c.where) != rule_id) continue;
    return reply_int(*c.task, ctx, "iCurrentNum", c.where) >=
           reply_int(*c.task, ctx, "iCompleteNum", c.where);
  }
  return false;
}

// Without configured items or a bound dnf role it warns and returns rather than throwing, so the
// routine goes on to the exchange task and the final balance.
void exchange_items(AccountRunner& runner) {
  if (runner.cfg().exchange_items.empty()) {
    KLOG_WARNING("未配置dnf的兑换道具，跳过该流程");
    return;
  }
  if (!runner.bizcode_2_bind_role_map().contains("dnf")) {
    KLOG_WARNING("未在道聚城绑定dnf角色信息，却配置了兑换dnf道具，请移除配置或前往绑定");
    return;
  }

  const RetryConfig& retry = runner.common_cfg().retry;
  for (const ExchangeItemConfig& item : runner.cfg().exchange_items) {
    // Each unit is a separate request with its own set of attempts. A count of 0 or less sends
    // nothing.
    for (std::int64_t unit = 0; unit < item.count; ++unit) {
      // max_retry_count includes the first try, so 3 means at most three requests for a unit. When
      // the last one is also told to retry, the loop simply ends and the next unit begins.
      for (std::int64_t attempt = 1; attempt <= retry.max_retry_count; ++attempt) {
        const std::string ctx = fmt::format("4.2 兑换 {}", item.sGoodsName);
        const Json res = exchange_item(runner, ctx, item.iGoodsId);
        // Only -9905 leads to another attempt. Any other code ends the attempts for this unit, and
        // a reply without ret is treated as 0 and does the same.
        const std::int64_t code = res.contains("ret") ? reply_int(res, ctx, "ret") : 0;
        if (code == -9905) {
          KLOG_WARNING("兑换 {} 时提示 {} ，等待{}s后重试（{}/{})", log::outside(item.sGoodsName),
                       log::outside(json_text(res.value("msg", Json("")))), retry.retry_wait_time, attempt,
                       retry.max_retry_count);
          sleep_seconds(retry.retry_wait_time);
          continue;
        }
        KLOG_DEBUG("领取 {} ok，等待{}s，避免请求过快报错", log::outside(item.sGoodsName), retry.request_wait_time);
        // This pause also follows the last unit. A unit that gets -9905 twice and then another
        // code waits retry_wait_time twice and request_wait_time once.
        sleep_seconds(retry.request_wait_time);
        break;
      }
    }
  }
}

Json exchange_item(AccountRunner& runner, const std::string& ctx, const std::string& iGoodsSeqId) {
  const GameRoleInfo* dnf = runner.bizcode_2_bind_role_map().find("dnf");
  // exchange_items checks for the role before it calls this, so arriving here without one is a
  // mistake in the calling code, not a state of the account. Any new caller must make the same
  // check.
  if (dnf == nullptr) throw std::logic_error("exchange_item needs a bound dnf role");
  const RoleInfo& role = dnf->sRoleInfo;
  // The role name goes into the address as it is; only the address escaping of the HTTP layer
  // touches it.
  return runner.get(ctx, runner.catalogue<DjcUrls>().exchangeItems,
             {{"iGoodsSeqId", iGoodsSeqId},
              {"rolename", role.roleName},
              {"lRoleId", role.roleCode},
              {"iZone", role.serviceID}});
}

}  // namespace kestrix
