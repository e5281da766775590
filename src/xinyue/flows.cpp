#include "xinyue/flows.h"

#include "config/deployment.h"
#include "core/json.h"

namespace kestrix {

AmsActivity xinyue_battle_ground_activity() {
  const DeploymentConfig& d = deployment();
  // Filled by position, so the values must follow the order of AmsActivity's members.
  return {kXinyueBattleGroundActivityId, d.ams_act_host, "xinyue", "xinyue",
          ams_page_address(d.xinyue_site_host, "/act/a20181101rights/")};
}

AmsActivity xinyue_sailiyam_activity() {
  const DeploymentConfig& d = deployment();
  // Shares the host setting with the privilege area but has "tgclub" in third place, besides its
  // own id and page.
  return {kXinyueSailiyamActivityId, d.ams_act_host, "tgclub", "xinyue",
          ams_page_address(d.xinyue_site_host, "/act/a20201023sailiyam/")};
}

Json xinyue_op(AccountRunner& runner, const std::string& ctx, const std::string& iActivityId,
               const std::string& iFlowId, const std::string& package_id, bool print_res,
               std::int64_t lqlevel, const std::string& teamid) {
  AmsActivity activity = xinyue_battle_ground_activity();
  // xinyue_flow_data sets the same id in its own copy, so the body and the activity given to
  // ams_flow agree.
  activity.iActivityId = iActivityId;
  const std::string data = xinyue_flow_data(runner, iActivityId, iFlowId, package_id, lqlevel, teamid);
  return ams_flow(runner, activity, ctx, iFlowId, data, print_res);
}

Json xinyue_battle_ground_op(AccountRunner& runner, const std::string& ctx,
                             const std::string& iFlowId, const std::string& package_id,
                             bool print_res, std::int64_t lqlevel, const std::string& teamid) {
  return xinyue_op(runner, ctx, kXinyueBattleGroundActivityId, iFlowId, package_id, print_res,
                   lqlevel, teamid);
}

// `lqlevel` is a copy, so adjusting it doesn't reach the caller: 4 is sent as "1", 5 as "5".
std::string xinyue_flow_data(const AccountRunner& runner, const std::string& iActivityId,
                             const std::string& iFlowId, const std::string& package_id,
                             std::int64_t lqlevel, const std::string& teamid) {
  // The club serves every level below 5 as level 1.
  if (lqlevel < 5) lqlevel = 1;
  AmsActivity activity = xinyue_battle_ground_activity();
  activity.iActivityId = iActivityId;
  // The names must match the placeholders of the shared AMS body, which has `{package_id}`,
  // `{lqlevel}` and `{teamid}`.
  return ams_flow_data(runner, activity, iFlowId,
                       {{"package_id", package_id},
                        {"lqlevel", std::to_string(lqlevel)},
                        {"teamid", teamid}});
}

Json xinyue_sailiyam_op(AccountRunner& runner, const std::string& ctx, const std::string& iFlowId,
                        const std::string& dzid, const std::string& iPackageId, bool print_res) {
  // The body is built with the same id constant that xinyue_sailiyam_activity uses; the two must
  // stay the same.
  const std::string data =
      xinyue_sailiyam_flow_data(runner, kXinyueSailiyamActivityId, iFlowId, dzid, iPackageId);
  return ams_flow(runner, xinyue_sailiyam_activity(), ctx, iFlowId, data, print_res);
}

std::string xinyue_sailiyam_flow_data(const AccountRunner& runner, const std::string& iActivityId,
                                      const std::string& iFlowId, const std::string& dzid,
                                      const std::string& iPackageId) {
  AmsActivity activity = xinyue_sailiyam_activity();
  activity.iActivityId = iActivityId;
  // The page is fixed at "1"; callers choose only `dzid` and `iPackageId`, which are empty unless
  // given.
  return ams_flow_data(runner, activity, iFlowId,
                       {{"dzid", dzid}, {"page", "1"}, {"iPackageId", iPackageId}});
}

}  // namespace kestrix
