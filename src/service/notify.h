// Sending the run summary to the user by the ways of config.toml's [notify]: a webhook (POST of
// {"title": ..., "text": ...}) and an e-mail. Each send has its own time-out; a failure is a
// warning in the log and never a failure of the run.
#pragma once

#include <string>

#include "config/config.h"

namespace kestrix {

// The webhook's JSON body: {"title": title, "text": text}.
std::string webhook_body(const std::string& title, const std::string& text);

// Sends the notice by every way that `settings` configures (none: nothing happens), one after
// the other, each bounded by settings.timeout_seconds. Never throws; a failed way is logged as a
// warning without its address or password, and the other is still tried.
void send_notice(const NotifyConfig& settings, const std::string& title, const std::string& text);

}  // namespace kestrix
