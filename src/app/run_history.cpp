#include "app/run_history.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "app/run_summary.h"
#include "config/version.h"
#include "core/log.h"
#include "core/util.h"
#include "service/credential_health.h"

namespace kestrix {

namespace {

// The days the warnings look back on: the step rule's 7 days of runs, with room for days
// without a run.
constexpr int kDaysReadBack = 30;

// Filled by position, so the order here must match the members of Figures.
Figures figures_of(const OverviewRow& row) { return {row.balance, row.allin, row.score}; }

StepKind kind_of(StepResult result) {
  switch (result) {
    case StepResult::claimed: return StepKind::claimed;
    case StepResult::already_claimed: return StepKind::already_claimed;
    case StepResult::refused: return StepKind::refused;
    case StepResult::failed: return StepKind::failed;
  }
  // Reached only by a value outside the listed results, which then counts as a failure.
  return StepKind::failed;
}

// The order of the tests is the precedence: a failed renewal outranks a successful one, and either
// outranks a mere confirmation. The confirmation test allows 60 seconds of slack before run_start:
// with a start of 1000, a confirmation at 940 counts and one at 939 doesn't.
CredentialState credential_of(const std::string& name, std::time_t run_start) {
  const auto health = credential_health(name);
  if (!health) return CredentialState::unknown;
  if (health->renewal_failed) return CredentialState::not_renewable;
  if (health->renewed_this_run) return CredentialState::renewed;
  // The cache keeps the last confirmation of earlier runs: only one of this run counts.
  if (health->last_verified_at && *health->last_verified_at >= run_start - 60) return CredentialState::confirmed;
  return CredentialState::unknown;
}

// Must run after the account phases, since it only collects what they noted. The real start is
// found by taking the run's length on the history clock from the real time now: a run of 600
// seconds that ends at real time 5000 started at 4400.
RunRecord run_record(const Config& cfg, int status, const std::string& failure) {
  RunRecord run;
  run.ended_at = history_now();
  // A noted start of 0 means that none was noted; the run is then recorded with no duration.
  run.started_at = noted_run_start() != 0 ? noted_run_start() : run.ended_at;
  run.version = now_version;
  run.status = status;
  run.failure = failure;
  // The credential times are on the real clock, whatever the history's clock says.
  const std::time_t real_start = std::time(nullptr) - (run.ended_at - run.started_at);
  for (const AccountConfig& account : cfg.account_configs) {
    // Tests the setting itself, not is_enabled(), which is also false for an account skipped
    // during the run. Skipped accounts thus still get a record.
    if (!account.enable) continue;
    const NotedAccount noted = noted_account(account.name);
    AccountRecord record;
    record.name = account.name;
    // An overview the run didn't reach has no noted row, so its figures stay unassigned instead of
    // being recorded as zeros.
    if (noted.before) record.before = figures_of(*noted.before);
    if (noted.after) record.after = figures_of(*noted.after);
    record.credential = credential_of(account.name, real_start);
    for (const StepOutcome& step : noted.steps) {
      record.steps.push_back({step.label, kind_of(step.result), step.code, step.message});
    }
    run.accounts.push_back(std::move(record));
  }
  return run;
}

// A CSV field: quoted when it holds a separator, a quote or a line break; a text that a
// spreadsheet would take for a formula gets a leading apostrophe.
std::string csv_field(std::string text, bool is_text) {
  // Comes before the quoting so that the apostrophe lands inside the quotes: =A,B becomes "'=A,B".
  // Numbers would pass is_text as false, or -5 would turn into text.
  if (is_text && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(0, "'");
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled, so a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
  return text;
}

// The sign is written for gains too: 5 gives "+5", 0 gives "+0" and -3 gives "-3".
std::string signed_text(std::int64_t value) { return fmt::format("{:+}", value); }

// Reading the run's rows back failed after the run was written: said as a failure to record it,
// as when the whole record fails.
void read_back_failed(const std::exception& e) {
  KLOG_WARNING("本次运行未能写入运行记录 {}：{}", history_file, log::outside(e.what()));
}

}  // namespace

void record_run_history(const Config& cfg, int status, const std::string& failure) {
  try {
    const RunRecord run = run_record(cfg, status, failure);
    const std::unique_ptr<HistoryStore> store = record_run(history_file, run);
    if (!store) return;
    const std::string from_day = history_day_before(run.ended_at, kDaysReadBack);
    const std::string today = history_day(run.started_at);
    // One account's month at a time: the rows of every account at once came to megabytes once
    // the history held a month of runs. The warnings are told once every account is read, so
    // that a read that fails tells none, as when the run could not be recorded.
    std::vector<std::string> warnings;
    try {
      for (const std::string& name : store->accounts_since(from_day)) {
        const bool in_run = std::any_of(run.accounts.begin(), run.accounts.end(),
                                        [&](const AccountRecord& a) { return a.name == name; });
        if (!in_run) continue;
        for (const AccountHistory& account : group_by_account(store->rows_since(from_day, name))) {
          for (std::string& warning : silent_breakage_warnings(account, today)) warnings.push_back(std::move(warning));
        }
      }
    } catch (const HistoryError& e) {
      read_back_failed(e);
      return;
    }
    for (const std::string& warning : warnings) {
      KLOG_WARNING("{}{}", color("fg_bold_yellow"), log::outside(warning));
      note_history_warning(warning);
    }
  } catch (const std::exception& e) {
    KLOG_WARNING("本次运行未能写入运行记录：{}", log::outside(e.what()));
  }
}

std::string history_table(const std::vector<AccountHistory>& accounts, int days) {
  static const std::vector<std::string> headings = {"日期", "运行次数", "聚豆余额", "获得聚豆", "获得成就点"};
  static const std::vector<int> widths = {12, 8, 10, 8, 10};
  std::string text;
  for (const AccountHistory& account : accounts) {
    text += fmt::format("账号({})最近{}天的运行记录\n", account.name, days);
    text += tableify(headings, widths) + " 失败的步骤\n";
    std::vector<std::int64_t> balances;
    for (const AccountDay& day : account.days) {
      const auto balance = day.balance();
      // A day without a known balance shows "-" and adds no point to the trend: 100, unknown, 120
      // gives a sparkline of two values.
      if (balance) balances.push_back(*balance);
      const std::vector<std::string> failed = day.failed_steps();
      text += tableify({day.day, std::to_string(day.runs), balance ? std::to_string(*balance) : "-",
                        signed_text(day.beans_gained), signed_text(day.points_gained)},
                       widths);
      // The failed steps stand outside the fixed-width cells because their length is open.
      text += " " + (failed.empty() ? std::string("无") : joined(failed, "、")) + "\n";
    }
    // A non-empty list also proves that there is at least one day, which front() and back() need.
    if (!balances.empty()) {
      text += fmt::format("聚豆余额走势（{} 至 {}）：{}\n", account.days.front().day, account.days.back().day,
                          sparkline(balances));
    }
    text += "\n";
  }
  return text;
}

// Gains are written without a plus sign, and an unknown balance or points value is an empty field,
// so it can't be mistaken for 0.
std::string history_csv(const std::vector<AccountHistory>& accounts) {
  std::string text = "date,account,runs,beans,beans_gained,points,points_gained,failed_steps\r\n";
  for (const AccountHistory& account : accounts) {
    for (const AccountDay& day : account.days) {
      const auto balance = day.balance();
      std::optional<std::int64_t> points;
      // Prefers the reading after the day's last run; the one before its first run stands in when
      // there is none.
      if (day.last_after) {
        points = day.last_after->points;
      } else if (day.first_before) {
        points = day.first_before->points;
      }
      text += fmt::format("{},{},{},{},{},{},{},{}\r\n", day.day, csv_field(account.name, true), day.runs,
                          balance ? std::to_string(*balance) : "", day.beans_gained,
                          points ? std::to_string(*points) : "", day.points_gained,
                          csv_field(joined(day.failed_steps(), "; "), true));
    }
  }
  return text;
}

int show_history(int days, bool csv) {
  std::vector<AccountHistory> accounts;
  try {
    const auto store = HistoryStore::open_for_reading(history_file);
    const std::time_t now = history_now();
    // The current day counts as one of the days: 7 reads from six days ago, 1 reads today only.
    accounts = group_by_account(store->rows_since(history_day_before(now, days - 1)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "无法读取运行记录 %s：%s\n", history_file, e.what());
    return 1;
  }
  // Tested before the empty case, so a CSV without rows is still a valid file with its header
  // line. Errors go to stderr, which keeps them out of redirected output.
  if (csv) {
    std::cout << history_csv(accounts) << std::flush;
    return 0;
  }
  if (accounts.empty()) {
    std::cout << fmt::format("最近{}天没有运行记录\n", days) << std::flush;
    return 0;
  }
  std::cout << history_table(accounts, days) << std::flush;
  return 0;
}

}  // namespace kestrix
