// The XinYue club: its information, the daily club step with its gifts and operations, the fixed
// teams and the Sailiyam work activity.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"
#include "core/json.h"
#include "service/account_runner.h"

namespace kestrix {

// The club's flow ids that the run sequence's team-reward phase sends.
inline constexpr const char* kQueryTeamInfoFlowId = "513818";
inline constexpr const char* kTakeTeamAwardFlowId = "514385";

void xinyue_operations(AccountRunner& runner);
void try_join_fixed_xinyue_team(AccountRunner& runner);
Json query_xinyue_info(AccountRunner& runner, const std::string& ctx, bool print_res = true);
void do_xinyue_op(AccountRunner& runner, std::int64_t xytype, const XinYueOperationConfig& op);
void xinyue_sailiyam(AccountRunner& runner);

}  // namespace kestrix
