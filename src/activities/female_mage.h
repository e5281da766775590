// The female-mage awakening activity ("10月女法师三觉") of the DNF helper app: AMS activity 336524,
// whose flows carry the account's bound DNF role and the helper app's login from the account's
// `dnf_helper_info`. Without a token only the query is sent.
#pragma once

#include "core/json.h"
#include "service/account_runner.h"

namespace kestrix {

// The activity step of the daily run: the query, then, with a token configured, the thirteen
// reward flows in order. Skipped with a warning when the switch is off or no DNF role is bound.
void dnf_female_mage_awaken(AccountRunner& runner);

// Sends the activity's query flow ("查询") and returns its answer.
Json query_dnf_female_mage_awaken_info(AccountRunner& runner);

}  // namespace kestrix
