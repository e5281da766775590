/*
 * Words the state of each login credential and logs it. Both show functions take CredentialHealth
 * records gathered during the run and pass them to the two line builders, which log nothing
 * themselves. One walks the configured accounts and prints status and warnings; the other walks
 * the run's own records and needs no configuration.
 */
#include "app/credential_status.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/util.h"

namespace kestrix {
namespace {

std::string local_minute(std::time_t t) { return format_tm(local_tm(t), "%Y-%m-%d %H:%M"); }

std::string age_text(std::time_t obtained, std::time_t now) {
  // A clock set back could make the age negative; it then counts as 0 and reads as under an hour.
  const std::time_t seconds = now > obtained ? now - obtained : 0;
  // Whole units, rounded down: 90000 seconds show as 1 day, 86399 as 23 hours.
  if (seconds >= 86400) return fmt::format("已使用 {} 天", seconds / 86400);
  if (seconds >= 3600) return fmt::format("已使用 {} 小时", seconds / 3600);
  return "已使用不到 1 小时";
}

}  // namespace

std::string credential_status_line(const CredentialHealth& health, const std::string& login_mode,
                                   std::time_t now) {
  std::string age;
  // A known time wins over the login mode, which just words the unknown case.
  if (health.obtained_at) {
    age = age_text(*health.obtained_at, now);
  } else if (login_mode == "by_hand") {
    age = "来自配置文件（手动填写），获取时间未知";
  } else {
    age = "获取时间未知";
  }
  const std::string confirmed = health.last_verified_at
                                    ? "最近一次确认于 " + local_minute(*health.last_verified_at)
                                    : "尚未确认过是否可用";
  return fmt::format("账号 {} 的登录凭据{}，{}", health.account_name, age, confirmed);
}

std::vector<std::string> credential_warning_lines(const CredentialHealth& health) {
  // Failure is tested first, so an account with both flags gets just this warning.
  if (health.renewal_failed) {
    return {fmt::format("账号 {} 的登录凭据已过期，本次运行未能重新获取，请检查登录方式或手动更新", health.account_name)};
  }
  if (health.renewed_this_run) {
    return {fmt::format("账号 {} 的登录凭据在本次运行中已过期，已重新获取", health.account_name)};
  }
  return {};
}

void show_credential_health(const Config& cfg) {
  const std::time_t now = std::time(nullptr);
  for (const AccountConfig& account : cfg.account_configs) {
    if (!account.is_enabled()) continue;
    const std::optional<CredentialHealth> health = credential_health(account.name);
    // An enabled account without a record from this run is passed over silently.
    if (!health) continue;
    KLOG_INFO("{}", credential_status_line(*health, account.login_mode, now));
    for (const std::string& warning : credential_warning_lines(*health)) {
      KLOG_WARNING("{}", color("fg_bold_yellow") + warning);
    }
  }
}

void show_credential_renewal_failures() {
  for (const CredentialHealth& health : credential_health_of_run()) {
    if (!health.renewal_failed) continue;
    for (const std::string& warning : credential_warning_lines(health)) {
      KLOG_WARNING("{}", color("fg_bold_yellow") + warning);
    }
  }
}

}  // namespace kestrix
