/*
 * Compares the Chinese status and warning texts made from a CredentialHealth record with literal
 * expectations. The first test runs a table of ages against a fixed now, so the results don't
 * depend on the clock, and builds the expected confirmation time in the local zone. The second
 * changes one record step by step and reads the warning list after each change.
 */
#include "app/credential_status.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

std::string local_minute(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm));
}

TEST(CredentialStatus, LinePerAccount) {
  const std::time_t now = 1765872000;  // a fixed moment; the texts use local time
  const std::time_t confirmed = now - 600;
  struct Case {
    const char* name;
    std::optional<std::time_t> obtained, verified;
    const char* login_mode;
    std::string expected;
  };
  // Ages are cut to whole units: 3 days and 5 seconds give 3 天, while 59 seconds and an obtained
  // time one hour ahead of now both give 不到 1 小时. Without an obtained time, by_hand names the
  // config file as the source and auto_login doesn't.
  const std::vector<Case> cases = {
      {"账号一", now - 3 * 86400 - 5, confirmed, "auto_login",
       "账号 账号一 的登录凭据已使用 3 天，最近一次确认于 " + local_minute(confirmed)},
      {"b", now - 5 * 3600, std::nullopt, "qr_login", "账号 b 的登录凭据已使用 5 小时，尚未确认过是否可用"},
      {"c", now - 59, confirmed, "qr_login",
       "账号 c 的登录凭据已使用不到 1 小时，最近一次确认于 " + local_minute(confirmed)},
      {"d", now + 3600, std::nullopt, "qr_login", "账号 d 的登录凭据已使用不到 1 小时，尚未确认过是否可用"},
      {"e", std::nullopt, confirmed, "by_hand",
       "账号 e 的登录凭据来自配置文件（手动填写），获取时间未知，最近一次确认于 " + local_minute(confirmed)},
      {"f", std::nullopt, std::nullopt, "auto_login", "账号 f 的登录凭据获取时间未知，尚未确认过是否可用"},
  };
  for (const Case& c : cases) {
    CredentialHealth health;
    health.account_name = c.name;
    health.obtained_at = c.obtained;
    health.last_verified_at = c.verified;
    EXPECT_EQ(credential_status_line(health, c.login_mode, now), c.expected);
  }
}

TEST(CredentialStatus, WarningsForThisRunsRenewal) {
  CredentialHealth health;
  health.account_name = "账号一";
  EXPECT_TRUE(credential_warning_lines(health).empty());
  health.renewed_this_run = true;
  EXPECT_EQ(credential_warning_lines(health),
            std::vector<std::string>{"账号 账号一 的登录凭据在本次运行中已过期，已重新获取"});
  // renewed_this_run is still true here, so the failure line has to replace the renewal line, not
  // join it.
  health.renewal_failed = true;
  EXPECT_EQ(credential_warning_lines(health),
            std::vector<std::string>{"账号 账号一 的登录凭据已过期，本次运行未能重新获取，请检查登录方式或手动更新"});
}

}  // namespace
}  // namespace kestrix
