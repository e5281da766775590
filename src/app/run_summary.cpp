#include "app/run_summary.h"

#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/version.h"
#include "core/log.h"
#include "core/redact.h"
#include "service/notify.h"

namespace kestrix {

namespace {

struct AccountNotes {
  std::optional<OverviewRow> before;
  std::optional<OverviewRow> after;
  std::string failure;
};

struct Notes {
  std::mutex mutex;
  std::map<std::string, AccountNotes> accounts;
  std::string current_account;
  bool sent = false;
};

Notes& notes() {
  static Notes instance;
  return instance;
}

std::string change_line(const char* what, std::int64_t before, std::int64_t after) {
  return fmt::format("  {}：{} → {}（本次 {:+}）\n", what, before, after, after - before);
}

std::string account_block(const AccountConfig& account, const AccountNotes* noted,
                          const CredentialHealth* health, const std::string& failure) {
  std::string text = fmt::format("【{}】\n", account.name);
  if (noted != nullptr && noted->before && noted->after) {
    text += change_line("聚豆余额", noted->before->balance, noted->after->balance);
    text += change_line("心悦成就点", noted->before->score, noted->after->score);
  } else if (noted != nullptr && noted->before) {
    text += fmt::format("  聚豆余额：{}（运行未完成，没有结束时的数据）\n", noted->before->balance);
    text += fmt::format("  心悦成就点：{}\n", noted->before->score);
  } else {
    text += "  未能查询到聚豆与成就点\n";
  }
  if (!failure.empty()) text += fmt::format("  出错：{}\n", failure);
  if (health != nullptr && health->renewed_this_run) text += "  登录凭据已过期，本次已重新登录更新\n";
  if (health != nullptr && health->renewal_failed) {
    text += "  登录凭据已过期且未能更新，请尽快手动处理\n";
  }
  return text;
}

Redactor secrets_of(const Config& cfg) {
  Redactor redactor;
  for (const AccountConfig& account : cfg.account_configs) {
    redactor.add(account.account_info.skey);
    redactor.add(account.account_info.password);
    redactor.add(account.dnf_helper_info.token);
    redactor.add(account.sDjcSign);
  }
  redactor.add(cfg.notify.smtp_password);
  redactor.add(cfg.notify.webhook_url);
  return redactor;
}

}  // namespace

void note_overview_row(const OverviewRow& row) {
  std::lock_guard lock(notes().mutex);
  AccountNotes& noted = notes().accounts[row.name];
  if (!noted.before) {
    noted.before = row;
  } else {
    noted.after = row;
  }
}

void note_current_account(const std::string& name) {
  std::lock_guard lock(notes().mutex);
  notes().current_account = name;
}

RunSummary build_run_summary(const Config& cfg, const std::vector<CredentialHealth>& health,
                             const std::string& failure) {
  std::lock_guard lock(notes().mutex);
  RunSummary summary;
  summary.title = failure.empty() ? fmt::format("kestrix 运行完毕（ver {}）", now_version)
                                  : fmt::format("kestrix 运行出错（ver {}）", now_version);
  if (!failure.empty() && notes().current_account.empty()) {
    summary.text += fmt::format("本次运行提前结束：{}\n\n", failure);
  }
  for (const AccountConfig& account : cfg.account_configs) {
    if (!account.is_enabled()) continue;
    const auto noted = notes().accounts.find(account.name);
    const CredentialHealth* account_health = nullptr;
    for (const CredentialHealth& h : health) {
      if (h.account_name == account.name) account_health = &h;
    }
    const bool failed_here = !failure.empty() && notes().current_account == account.name;
    summary.text += account_block(account, noted == notes().accounts.end() ? nullptr : &noted->second,
                                  account_health, failed_here ? failure : "");
  }
  if (summary.text.empty()) summary.text = "没有启用的账号\n";
  const Redactor redactor = secrets_of(cfg);
  summary.title = redactor.redact(summary.title);
  summary.text = redactor.redact(summary.text);
  return summary;
}

void send_run_summary(const Config& cfg, const std::string& failure) {
  {
    std::lock_guard lock(notes().mutex);
    if (notes().sent) return;
    notes().sent = true;
  }
  if (!cfg.notify.webhook_enabled() && !cfg.notify.mail_enabled()) return;
  try {
    const RunSummary summary = build_run_summary(cfg, credential_health_of_run(), failure);
    send_notice(cfg.notify, summary.title, summary.text);
  } catch (const std::exception& e) {
    KLOG_WARNING("运行结果通知未能发送（不影响本次运行）：{}", secrets_of(cfg).redact(e.what()));
  }
}

void reset_run_summary() {
  std::lock_guard lock(notes().mutex);
  notes().accounts.clear();
  notes().current_account.clear();
  notes().sent = false;
}

}  // namespace kestrix
