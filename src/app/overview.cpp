#include "app/overview.h"

#include <fmt/format.h>

#include "app/run.h"
#include "app/run_summary.h"
#include "core/json.h"
#include "core/log.h"
#include "core/util.h"
#include "login/credentials.h"
#include "service/account_runner.h"
#include "service/network.h"
#include "service/reply.h"
#include "xinyue/club.h"
#include "xinyue/teams.h"

namespace kestrix {

namespace {

OverviewRow query_row(AccountRunner& runner, std::size_t index) {
  // Goes first because the queries below rely on the account's login, which this renews when it
  // has expired.
  check_skey_expired(runner);
  OverviewRow row;
  row.index = index;
  row.name = runner.cfg().name;
  constexpr const char* kBalanceCtx = "查询聚豆概览";
  const Json balance = runner.query_balance(kBalanceCtx, false);
  const Json& data = reply_object(balance, kBalanceCtx, "data");
  row.balance = reply_int(data, kBalanceCtx, "balance", "data");
  row.allin = reply_int(data, kBalanceCtx, "allin", "data");
  row.score = query_xinyue_info(runner, "查询心悦成就点概览", false).score;
  const XinYueTeamInfo team = query_xinyue_teaminfo(runner, false);
  row.team = overview_team_column(team, get_fixed_team(runner));
  return row;
}

}  // namespace

const std::vector<std::string>& overview_headings() {
  static const std::vector<std::string> headings = {"序号", "账号名", "启用状态", "聚豆余额",
                                                    "聚豆历史总数", "成就点", "心悦组队"};
  return headings;
}

const std::vector<int>& overview_widths() {
  static const std::vector<int> widths = {4, 12, 8, 8, 12, 6, 8};
  return widths;
}

// The club team is tested first, so a configured fixed team doesn't show while the account has no
// club team. A score of 15 with fixed team id 1 gives "[1]15/20"; a null fixed_team gives "15/20".
std::string overview_team_column(const XinYueTeamInfo& team, const FixedTeamConfig* fixed_team) {
  if (team.id.empty()) return "无队伍";
  std::string progress = fmt::format("{}/20", json_scalar_text(team.score));
  if (fixed_team != nullptr) progress = fmt::format("[{}]{}", fixed_team->id, progress);
  return progress;
}

std::string overview_row_text(const OverviewRow& row) {
  return tableify({std::to_string(row.index), row.name, "启用", std::to_string(row.balance),
                   std::to_string(row.allin), std::to_string(row.score), row.team},
                  overview_widths());
}

void show_accounts_status(Config& cfg, const std::string& ctx) {
  // Without this the head line and the headings would stand above an empty table.
  if (!has_any_account_in_normal_run(cfg)) return;
  show_head_line(ctx, color("fg_bold_yellow"));
  KLOG_INFO("{}", tableify(overview_headings(), overview_widths()));
  for (std::size_t i = 0; i < cfg.account_configs.size(); ++i) {
    AccountConfig& account = cfg.account_configs[i];
    if (!account.is_enabled()) continue;
    note_current_account(account.name);
    AccountRunner runner(account, cfg.common);
    const OverviewRow row = query_row(runner, i + 1);
    note_overview_row(row);
    note_current_account("");
    // The colour code goes in front of the finished row, so it takes no part in centring the
    // cells.
    KLOG_INFO("{}{}", color("fg_bold_green"), log::outside(overview_row_text(row)));
  }
}

}  // namespace kestrix
