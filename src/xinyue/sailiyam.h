// The club's Sailiyam work activity ("DNF进击吧赛利亚"): visits to friends' Sailiyam, the binding
// check, the share code, the daily cake, the work log, the wage and the full-attendance award.
// The activity answers "too fast" unless its flows are spaced by pauses (five seconds; the
// setting common.xinyue._sailiyam_wait_time).
#pragma once

#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "service/account_runner.h"

namespace kestrix {

// The Sailiyam step of the per-account run. The friends of `sailiyam_visit_target_qqs` are
// visited whether or not the account's `get_xinyue_sailiyam` switch is on.
void xinyue_sailiyam(AccountRunner& runner);

// The run's closing phase: sends the account's Sailiyam out to work ("出去打工").
void send_sailiyam_to_work(AccountRunner& runner);

// Takes the cake as the binding check; a role not bound to the activity (ret 99998) opens the
// activity page, shows a message box and ends the program with status -1.
void check_xinyue_sailiyam(AccountRunner& runner);
// Logs the share code, when the answer carries one.
void show_xinyue_sailiyam_kouling(AccountRunner& runner);
// Logs the work log; stops silently at the first entry that can't be shown.
void show_xinyue_sailiyam_work_log(AccountRunner& runner);
// The package id of the wage waiting in the work display; "" when there is none.
std::string get_xinyue_sailiyam_package_id(AccountRunner& runner);

// The lines of a work log ("{month}月{day}日：{event text}"), one per entry, up to the first entry
// that isn't [date text, ..., known event code].
std::vector<std::string> sailiyam_work_log_lines(const Json& entries);

}  // namespace kestrix
