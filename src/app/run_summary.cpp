/*
 * Gathers facts while a run goes on and turns them into the notice sent at its end. The noting
 * functions write into one process-wide record, filed by account name and guarded by one mutex;
 * the run history and the summary read it back. note_current_account has to come before an
 * account's steps, because it installs the step observer and names the account they are filed
 * under. At the end send_run_summary adds the credentials, skipped accounts, time and host,
 * decides whether a message is due, and has the blocks rendered as plain text and as Markdown.
 * Secrets are masked in the finished texts, not in the notes.
 */
#include "app/run_summary.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/version.h"
#include "core/log.h"
#include "core/redact.h"
#include "core/system_info.h"
#include "core/util.h"
#include "service/network.h"

namespace kestrix {

namespace {

// An account's refused steps are listed up to this many; a run that meets more says how many.
constexpr std::size_t kRefusedStepsListed = 20;

// An account's step outcomes are kept up to this many a run (a run meets a few dozen).
constexpr std::size_t kStepsKept = 1000;

// An entry appears as soon as an overview row or a step is noted under the account's name, so it
// may hold steps and no rows: readers have to test both optionals.
struct AccountNotes {
  std::optional<OverviewRow> before;
  std::optional<OverviewRow> after;
  std::vector<std::string> refused_steps;  // labels, each once, in the order met
  std::size_t refused_count = 0;           // every distinct label, listed or not
  std::vector<StepOutcome> steps;          // every outcome, in the order met
};

// The mutex guards every other field. It is not recursive, so code that holds it must not call a
// function here that locks it again.
struct Notes {
  std::mutex mutex;
  std::map<std::string, AccountNotes> accounts;
  std::string current_account;
  std::string new_version;
  std::vector<std::string> history_warnings;
  std::time_t run_start = 0;
  bool sent = false;
};

// Built on the first call, which the language makes thread-safe. Locking the contents is left to
// the caller.
Notes& notes() {
  static Notes instance;
  return instance;
}

std::string time_text(std::time_t t) { return format_tm(local_tm(t), "%Y-%m-%d %H:%M:%S"); }

// One block of the summary: a heading and its lines, written plain ("【heading】" and indented
// lines) or in Markdown (a heading and a list).
struct Block {
  std::string heading;
  std::vector<std::string> lines;
};

// A block without a heading is a paragraph of its own: its lines are not indented and a blank line
// follows. Blocks with a heading follow each other without a gap.
std::string plain(const std::vector<Block>& blocks) {
  std::string text;
  for (const Block& block : blocks) {
    if (!block.heading.empty()) text += fmt::format("【{}】\n", block.heading);
    for (const std::string& line : block.lines) text += (block.heading.empty() ? "" : "  ") + line + "\n";
    if (block.heading.empty()) text += "\n";
  }
  return text;
}

std::string markdown(const std::string& title, const std::vector<Block>& blocks) {
  std::string text = fmt::format("### {}\n\n", title);
  for (const Block& block : blocks) {
    if (!block.heading.empty()) text += fmt::format("#### 【{}】\n", block.heading);
    for (const std::string& line : block.lines) text += (block.heading.empty() ? "" : "- ") + line + "\n";
    // The blank line ends the list, so that a paragraph after it is not taken as part of the last
    // item.
    text += "\n";
  }
  return text;
}

// The + in the format shows the sign of a gain too: 1200 to 1350 gives +150, 1350 to 1200 gives
// -150, and no change gives +0.
std::string change_line(const char* what, std::int64_t before, std::int64_t after) {
  return fmt::format("{}：{} → {}（本次 {:+}）", what, before, after, after - before);
}

// `noted` and `health` may be null, for an account without notes or without a credential record;
// their lines are then left out. Both rows give the change, the first row alone gives the starting
// figures, and notes without rows count as not queried. `failure` is empty unless the run ended in
// this account.
Block account_block(const AccountConfig& account, const AccountNotes* noted, const CredentialHealth* health,
                    const std::string& failure, std::time_t now) {
  Block block{account.name, {}};
  if (noted != nullptr && noted->before && noted->after) {
    block.lines.push_back(change_line("聚豆余额", noted->before->balance, noted->after->balance));
    block.lines.push_back(change_line("心悦成就点", noted->before->score, noted->after->score));
  } else if (noted != nullptr && noted->before) {
    block.lines.push_back(fmt::format("聚豆余额：{}（运行未完成，没有结束时的数据）", noted->before->balance));
    block.lines.push_back(fmt::format("心悦成就点：{}", noted->before->score));
  } else {
    block.lines.push_back("未能查询到聚豆与成就点");
  }
  if (noted != nullptr && !noted->refused_steps.empty()) {
    std::string steps;
    for (const std::string& label : noted->refused_steps) steps += (steps.empty() ? "" : "、") + label;
    if (noted->refused_count > noted->refused_steps.size()) {
      steps += fmt::format(" 等{}个", noted->refused_count);
    }
    block.lines.push_back(fmt::format("未成功的步骤：{}", steps));
  }
  if (!failure.empty()) block.lines.push_back(fmt::format("出错：{}", failure));
  if (health != nullptr && health->renewed_this_run) block.lines.push_back("登录凭据已过期，本次已重新登录更新");
  if (health != nullptr && health->renewal_failed) {
    block.lines.push_back("登录凭据已过期且未能更新，请尽快手动处理");
  }
  // A time of obtaining later than `now`, as after the clock was set back, would give a negative
  // age, so the line is left out. The division drops the started day: 172799 seconds are 1 day,
  // 172800 are 2.
  if (health != nullptr && health->obtained_at && now >= *health->obtained_at) {
    block.lines.push_back(fmt::format("登录凭据获取于 {}（{}天前）", time_text(*health->obtained_at),
                                      (now - *health->obtained_at) / 86400));
  }
  if (health != nullptr && health->last_verified_at) {
    block.lines.push_back(fmt::format("登录凭据最近确认有效：{}", time_text(*health->last_verified_at)));
  }
  return block;
}

// A new secret field of the configuration has to be added here, or it will show in notices and in
// the messages masked with this redactor.
Redactor secrets_of(const Config& cfg) {
  Redactor redactor;
  for (const AccountConfig& account : cfg.account_configs) {
    redactor.add(account.account_info.skey);
    redactor.add(account.account_info.password);
    redactor.add(account.dnf_helper_info.token);
    redactor.add(account.sDjcSign);
  }
  for (const std::string& value : notify_secret_values(cfg.notify)) redactor.add(value);
  return redactor;
}

// Reads the process-wide state in one place, so that build_run_summary and run_had_problems judge
// the same moment and can be called with an outcome made by hand.
RunOutcome outcome_of_run(const std::string& failure) {
  RunOutcome outcome;
  outcome.health = credential_health_of_run();
  outcome.skipped = skipped_accounts();
  outcome.failure = failure;
  outcome.now = std::time(nullptr);
  outcome.host = host_name();
  return outcome;
}

}  // namespace

// Only the first row is protected; each later one overwrites `after`. Of three rows the first and
// the third remain.
void note_overview_row(const OverviewRow& row) {
  std::lock_guard lock(notes().mutex);
  AccountNotes& noted = notes().accounts[row.name];
  if (!noted.before) {
    noted.before = row;
  } else {
    noted.after = row;
  }
}

void note_step(const StepOutcome& outcome) {
  std::lock_guard lock(notes().mutex);
  if (notes().current_account.empty()) return;
  AccountNotes& noted = notes().accounts[notes().current_account];
  // Every kind of outcome is kept here for the run history, before the filter below narrows the
  // list for the summary. Past the cap outcomes are dropped, but refused labels are still looked
  // at.
  if (noted.steps.size() < kStepsKept) noted.steps.push_back(outcome);
  if (outcome.result != StepResult::refused && outcome.result != StepResult::already_claimed) return;
  const std::string& label = outcome.label;
  std::vector<std::string>& steps = noted.refused_steps;
  if (std::find(steps.begin(), steps.end(), label) != steps.end()) return;
  ++noted.refused_count;
  if (steps.size() < kRefusedStepsListed) steps.push_back(label);
}

void note_current_account(const std::string& name) {
  // From the first account on, every step's outcome is put down to the account whose step runs.
  static std::once_flag observing;
  // The flag is never cleared, so the observer outlives reset_run_summary; note_step then ignores
  // what it gets until an account is named again.
  std::call_once(observing, [] { set_step_observer(&note_step); });
  std::lock_guard lock(notes().mutex);
  notes().current_account = name;
}

void note_run_started(std::time_t when) {
  std::lock_guard lock(notes().mutex);
  notes().run_start = when;
}

void note_history_warning(const std::string& warning) {
  std::lock_guard lock(notes().mutex);
  notes().history_warnings.push_back(warning);
}

// Returns copies, which stay valid after the lock is released. It looks up with find because
// operator[] would add an empty entry, and build_run_summary takes the existence of an entry as a
// sign that the account was worked on.
NotedAccount noted_account(const std::string& name) {
  std::lock_guard lock(notes().mutex);
  const auto found = notes().accounts.find(name);
  if (found == notes().accounts.end()) return {};
  return {found->second.before, found->second.after, found->second.steps};
}

std::time_t noted_run_start() {
  std::lock_guard lock(notes().mutex);
  return notes().run_start;
}

void note_new_version(const std::string& version) {
  std::lock_guard lock(notes().mutex);
  notes().new_version = version;
}

RunSummary build_run_summary(const Config& cfg, const RunOutcome& outcome) {
  std::lock_guard lock(notes().mutex);
  const std::string& failure = outcome.failure;
  RunSummary summary;
  summary.title = failure.empty() ? fmt::format("kestrix 运行完毕（ver {}）", now_version)
                                  : fmt::format("kestrix 运行出错（ver {}）", now_version);
  std::vector<Block> blocks;
  blocks.push_back({"", {fmt::format("时间：{}  主机：{}", time_text(outcome.now), outcome.host)}});
  if (!outcome.skipped.empty()) {
    Block block{"需要人工处理", {}};
    for (const SkippedAccount& skipped : outcome.skipped) {
      block.lines.push_back(fmt::format("账号({})：{}", skipped.name, skipped.what_to_do));
    }
    blocks.push_back(std::move(block));
  }
  // With an account current, the failure goes into that account's block instead; see failed_here
  // below.
  if (!failure.empty() && notes().current_account.empty()) {
    blocks.push_back({"", {fmt::format("本次运行提前结束：{}", failure)}});
  }
  bool any_account = false;
  for (const AccountConfig& account : cfg.account_configs) {
    if (!account.enable) continue;
    const bool skipped = account_skipped(account.name);
    const bool noted_here = notes().accounts.count(account.name) != 0;
    // An account left out before anything was noted gets no block here. One left out later, with
    // notes already taken, still shows its figures.
    if (skipped && !noted_here) continue;
    any_account = true;
    const auto noted = notes().accounts.find(account.name);
    const CredentialHealth* account_health = nullptr;
    for (const CredentialHealth& h : outcome.health) {
      if (h.account_name == account.name) account_health = &h;
    }
    const bool failed_here = !failure.empty() && notes().current_account == account.name;
    // The pointer leads into the map itself, which is sound because the lock is held until the
    // summary is complete.
    blocks.push_back(account_block(account, noted == notes().accounts.end() ? nullptr : &noted->second,
                                   account_health, failed_here ? failure : "", outcome.now));
  }
  if (!any_account) blocks.push_back({"", {"没有启用的账号"}});
  if (!notes().history_warnings.empty()) blocks.push_back({"运行记录提示", notes().history_warnings});
  if (!notes().new_version.empty()) {
    blocks.push_back({"新版本", {fmt::format("发现新版本 v{}（当前 v{}），请及时更新", notes().new_version, now_version)}});
  }
  // Masking comes last so that it also covers text from elsewhere, such as a failure message that
  // quotes a token. The Markdown takes in the title while it is still unmasked and is then masked
  // as a whole.
  const Redactor redactor = secrets_of(cfg);
  summary.text = redactor.redact(plain(blocks));
  summary.markdown = redactor.redact(markdown(summary.title, blocks));
  summary.title = redactor.redact(summary.title);
  return summary;
}

bool run_had_problems(const RunOutcome& outcome) {
  if (!outcome.failure.empty() || !outcome.skipped.empty()) return true;
  for (const CredentialHealth& health : outcome.health) {
    if (health.renewal_failed) return true;
  }
  std::lock_guard lock(notes().mutex);
  return !notes().new_version.empty() || !notes().history_warnings.empty();
}

// The lock is held only for the check of `sent`: run_had_problems and build_run_summary take it
// themselves and would deadlock otherwise, and other threads can go on noting during the sending.
void send_run_summary(const Config& cfg, const std::string& failure) {
  {
    std::lock_guard lock(notes().mutex);
    if (notes().sent) return;
    // Set before anything is tried, so a call that ends without a message (faulty settings, no
    // channel, no problems, an exception) uses up the run's one attempt as well.
    notes().sent = true;
  }
  try {
    if (!cfg.notify.problem().empty()) {
      KLOG_WARNING("[notify] 的设置有误，本次不发送运行结果通知：{}", secrets_of(cfg).redact(cfg.notify.problem()));
      return;
    }
    if (cfg.notify.all_channels().empty()) return;
    const RunOutcome outcome = outcome_of_run(failure);
    if (cfg.notify.notify_on == "problems" && !run_had_problems(outcome)) {
      KLOG_INFO("本次运行没有需要关注的问题，按 notify_on = \"problems\" 的设置不发送运行结果通知");
      return;
    }
    send_notice(cfg.notify, build_run_summary(cfg, outcome));
  } catch (const std::exception& e) {
    KLOG_WARNING("运行结果通知未能发送（不影响本次运行）：{}", secrets_of(cfg).redact(e.what()));
  }
}

// Leaves the notes and `sent` alone, so a test does not use up the run's summary. One failed
// channel makes the status 1 but the remaining results are still printed. Without any channel the
// loop does not run and the status is 0, hence the caller's duty to check first.
int test_notify_channels(const Config& cfg) {
  const Redactor redactor = secrets_of(cfg);
  Notice notice;
  notice.title = fmt::format("kestrix 测试通知（ver {}）", now_version);
  notice.text = fmt::format("这是一条测试通知，收到即说明该通知通道设置正确。\n时间：{}  主机：{}\n",
                            time_text(std::time(nullptr)), host_name());
  notice.markdown = fmt::format("### {}\n\n{}", notice.title, notice.text);
  int status = 0;
  for (const ChannelResult& result : send_notice(cfg.notify, notice)) {
    if (result.ok()) {
      std::cout << fmt::format("{}：发送成功", result.label) << std::endl;
    } else {
      std::cout << fmt::format("{}：发送失败：{}", result.label, redactor.redact(result.reason)) << std::endl;
      status = 1;
    }
  }
  return status;
}

// Clears field by field because a mutex can't be assigned, which rules out replacing the whole
// record.
void reset_run_summary() {
  std::lock_guard lock(notes().mutex);
  notes().accounts.clear();
  notes().current_account.clear();
  notes().new_version.clear();
  notes().history_warnings.clear();
  notes().run_start = 0;
  notes().sent = false;
}

}  // namespace kestrix
