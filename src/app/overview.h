// The account overview: one table row per enabled account with its DJC beans, its club points
// and its club team's progress, built from live queries (so it also renews expired credentials).
// The run shows it before and after the daily work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "xinyue/records.h"

namespace kestrix {

// Prints the overview table under the head line `ctx`; prints nothing when no account is enabled.
void show_accounts_status(Config& cfg, const std::string& ctx);

// The values of one row.
struct OverviewRow {
  std::size_t index = 0;  // 1-based position in account_configs, disabled accounts counted
  std::string name;
  std::int64_t balance = 0;  // DJC beans now
  std::int64_t allin = 0;    // DJC beans ever earned
  std::int64_t score = 0;    // club achievement points
  std::string team;          // the club-team column
};

// The column headings and their widths.
const std::vector<std::string>& overview_headings();
const std::vector<int>& overview_widths();

// The club-team column: "无队伍" without a club team, else "{score}/20", prefixed with "[{id}]"
// of the account's fixed team when it has one.
std::string overview_team_column(const XinYueTeamInfo& team, const FixedTeamConfig* fixed_team);

// The row as printed (without its colour): the cells centred in their widths.
std::string overview_row_text(const OverviewRow& row);

}  // namespace kestrix
