// The female-mage awakening activity ("10月女法师三觉") of the DNF helper app: AMS activity 336524,
// whose flows carry the account's bound DNF role and the helper app's login from the account's
// `dnf_helper_info`. Without a token only the query is sent.
#pragma once

#include <string>

#include "core/json_fwd.h"
#include "service/account_runner.h"
#include "service/ams.h"

namespace kestrix {

inline constexpr const char* kDnfFemaleMageAwakenActivityId = "336524";

// The activity (ams_comm_host, its page on dnf_helper_site_host).
AmsActivity dnf_female_mage_awaken_activity();

// Sends one flow of the activity. After an answer that says the helper app's login has expired,
// logs the guide to renew it: only the user can.
Json dnf_female_mage_awaken_op(AccountRunner& runner, const std::string& ctx,
                               const std::string& iFlowId, bool print_res = true);
// The body of one flow: the bound DNF role (empty fields without one) and the helper app's
// login of the account's `dnf_helper_info`.
std::string dnf_female_mage_awaken_flow_data(const AccountRunner& runner,
                                             const std::string& iActivityId,
                                             const std::string& iFlowId);

// The activity step of the daily run: the query, then, with a token configured, the thirteen
// reward flows in order. Skipped with a warning when the switch is off or no DNF role is bound.
void dnf_female_mage_awaken(AccountRunner& runner);

// Sends the activity's query flow ("查询") and returns its answer.
Json query_dnf_female_mage_awaken_info(AccountRunner& runner);

}  // namespace kestrix
