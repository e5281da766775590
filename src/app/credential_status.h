// The credential lines shown after the run's second overview: for each enabled account how old
// its credential is and when a request last confirmed it, and a warning when it had to be
// renewed in this run or could not be renewed.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "service/credential_health.h"

namespace kestrix {

// "账号 X 的登录凭据已使用 3 天，最近一次确认于 2026-12-15 08:00" (local time), for the account
// whose login mode is `login_mode`, at `now`.
std::string credential_status_line(const CredentialHealth& health, const std::string& login_mode,
                                   std::time_t now);
// The warnings about this run's renewal of the credential: none, or one line.
std::vector<std::string> credential_warning_lines(const CredentialHealth& health);

// Prints the line and the warnings of every enabled account this run has seen.
void show_credential_health(const Config& cfg);
// Prints the warnings of the credentials that could not be renewed (a run that ended early).
void show_credential_renewal_failures();

}  // namespace kestrix
