// The club's two AMS activities and the flows sent to them: the privilege area (information,
// items, gifts, operations and teams) and the Sailiyam work activity.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_fwd.h"
#include "service/account_runner.h"
#include "service/ams.h"

namespace kestrix {

inline constexpr const char* kXinyueBattleGroundActivityId = "166962";
inline constexpr const char* kXinyueSailiyamActivityId = "339263";

// The privilege area (ams_act_host, its page on xinyue_site_host).
AmsActivity xinyue_battle_ground_activity();
// The Sailiyam work activity (ams_act_host, its page on xinyue_site_host).
AmsActivity xinyue_sailiyam_activity();

// One flow of the privilege area's settings under the activity id `iActivityId`.
Json xinyue_op(AccountRunner& runner, const std::string& ctx, const std::string& iActivityId,
               const std::string& iFlowId, const std::string& package_id = "",
               bool print_res = true, std::int64_t lqlevel = 1, const std::string& teamid = "");
// One flow of the privilege area.
Json xinyue_battle_ground_op(AccountRunner& runner, const std::string& ctx,
                             const std::string& iFlowId, const std::string& package_id = "",
                             bool print_res = true, std::int64_t lqlevel = 1,
                             const std::string& teamid = "");
// The body of a privilege-area flow; every club level below 5 is sent as level 1.
std::string xinyue_flow_data(const AccountRunner& runner, const std::string& iActivityId,
                             const std::string& iFlowId, const std::string& package_id = "",
                             std::int64_t lqlevel = 1, const std::string& teamid = "");

// One flow of the Sailiyam activity.
Json xinyue_sailiyam_op(AccountRunner& runner, const std::string& ctx, const std::string& iFlowId,
                        const std::string& dzid = "", const std::string& iPackageId = "",
                        bool print_res = true);
// The body of a Sailiyam flow (page 1).
std::string xinyue_sailiyam_flow_data(const AccountRunner& runner, const std::string& iActivityId,
                                      const std::string& iFlowId, const std::string& dzid = "",
                                      const std::string& iPackageId = "");

}  // namespace kestrix
