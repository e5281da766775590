// The daily DJC routine: sign-in and its rewards, the daily tasks, task rewards and the bean
// exchange, with the balance before and after.
#pragma once

#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "service/account_runner.h"

namespace kestrix {

// The whole routine; skipped with a warning when the account's `get_djc` switch is off.
void djc_operations(AccountRunner& runner);
// The body of a sign-in activity flow.
std::string sign_flow_data(AccountRunner& runner, const std::string& iFlowId);
void sign_in_and_take_awards(AccountRunner& runner);
void complete_tasks(AccountRunner& runner);
void take_task_awards_and_exchange_items(AccountRunner& runner);
void take_task_award(AccountRunner& runner, const std::string& prefix, const std::string& iRuleId,
                     const std::string& taskName = "");
// True when the task `iRuleId` of the task reply is done (its reward may have been taken).
// `ctx` is the label of the task query; a reply without the lists or task members read throws
// ReplyError naming it.
bool can_take_task_award(const Json& taskinfo, const std::string& iRuleId, std::string_view ctx);
void exchange_items(AccountRunner& runner);
Json exchange_item(AccountRunner& runner, const std::string& ctx, const std::string& iGoodsSeqId);

}  // namespace kestrix
