// The XinYue club's privilege area: the member's information, item cards and whitelist status,
// the daily club step (the weekly and monthly gifts of the member's level, then the operations
// of the account's configuration, each gated by an hour of the day), and the single-operation
// runner that the run's team-reward phase uses.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "service/account_runner.h"
#include "xinyue/records.h"

namespace kestrix {

// The daily club step of the per-account run; skipped with a warning when the account's
// `get_xinyue` switch is off or its `xinyue_operations` list is empty.
void xinyue_operations(AccountRunner& runner);

// Sends `op` `count` times with the club level `xytype`, pausing `request_wait_time` after each
// request; every repetition is held back (logged, not sent) while the local hour, read once at
// the start, is below `submit_task_after`.
void do_xinyue_op(AccountRunner& runner, std::int64_t xytype, const XinYueOperationConfig& op);

// The run's team-reward phase: the club level is read, then the team's information is queried and
// its award taken, as two operations of `do_xinyue_op` (each held back before the configured hour).
void take_xinyue_team_award(AccountRunner& runner);

// Flow 512411: the member's club information. Throws when the answer lacks its outputs.
XinYueInfo query_xinyue_info(AccountRunner& runner, const std::string& ctx, bool print_res = true);
// Flow 512407: the member's item cards (answer logged). Throws when the answer lacks them.
XinYueItemInfo query_xinyue_items(AccountRunner& runner, const std::string& ctx);
// Flow 673280: true when the member is on the club's whitelist.
bool query_xinyue_whitelist(AccountRunner& runner, const std::string& ctx, bool print_res = true);

// The weekly and monthly gifts for a club level (G levels; whitelisted VIP; other VIP), then the
// cumulative chest, each as an operation sent once.
std::vector<XinYueOperationConfig> xinyue_gift_operations(std::int64_t xytype, bool whitelisted);

// "YYYY-MM-DD HH:MM:SS" followed by "." and six digits of microseconds, the fraction left out
// when the microseconds are 0.
std::string format_datetime_with_micros(const std::tm& local_time, long microseconds);

}  // namespace kestrix
