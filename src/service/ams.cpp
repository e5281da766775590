// AMS activity flow requests: one button of an activity page is one POST to the activity's AMS
// host, with the activity named in the query and a 28-field form body. The club privilege area,
// the Sailiyam work activity and the female-mage awakening activity each have an op that sends a
// flow and a flow-data operation that builds its body.
#include <string>

#include "config/deployment.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/util.h"
#include "service/account_runner.h"
#include "service/dnf_helper_guide.h"
#include "config/sign.h"

namespace kestrix {
namespace {

// The fixed settings of one AMS activity.
struct AmsActivity {
  std::string host;                // value of the activity's host setting
  std::string sServiceType;
  std::string sServiceDepartment;
  std::string eas_url;             // the activity's page address, form-encoded
};

// Page addresses are given with the http scheme, as the pages themselves report them.
std::string page_address(const std::string& host, const char* path) {
  return http::form_encode("http://" + host + path);
}

AmsActivity xinyue_battle_ground_activity() {
  const DeploymentConfig& d = deployment();
  return {d.ams_act_host, "xinyue", "xinyue",
          page_address(d.xinyue_site_host, "/act/a20181101rights/")};
}

AmsActivity xinyue_sailiyam_activity() {
  const DeploymentConfig& d = deployment();
  return {d.ams_act_host, "tgclub", "xinyue",
          page_address(d.xinyue_site_host, "/act/a20201023sailiyam/")};
}

AmsActivity dnf_female_mage_awaken_activity() {
  const DeploymentConfig& d = deployment();
  return {d.ams_comm_host, "bb", "group_k",
          page_address(d.dnf_helper_site_host, "/act/dnf/mageawaken/index1/")};
}

// The body values that every flow of `activity` gives: the ones without a default.
FormatValues flow_values(const AmsActivity& activity, const std::string& iActivityId,
                         const std::string& iFlowId) {
  return {{"sServiceDepartment", activity.sServiceDepartment},
          {"sServiceType", activity.sServiceType},
          {"eas_url", activity.eas_url},
          {"iActivityId", iActivityId},
          {"iFlowId", iFlowId}};
}

// Sends one flow whose body is already built: the amesvr address filled for the activity, with
// a MILO tag made now for this activity id and flow id.
Json send_flow(AccountRunner& runner, const AmsActivity& activity, const std::string& ctx,
               const std::string& iActivityId, const std::string& iFlowId,
               const std::string& data, bool print_res) {
  const std::string sMiloTag = runner.make_s_milo_tag(iActivityId, iFlowId);
  return runner.post(ctx, runner.urls().amesvr, data,
                     {{"amesvr_host", activity.host},
                      {"sServiceDepartment", activity.sServiceDepartment},
                      {"sServiceType", activity.sServiceType},
                      {"iActivityId", iActivityId},
                      {"sMiloTag", sMiloTag}},
                     print_res);
}

}  // namespace

Json AccountRunner::xinyue_op(const std::string& ctx, const std::string& iActivityId,
                              const std::string& iFlowId, const std::string& package_id,
                              bool print_res, std::int64_t lqlevel, const std::string& teamid) {
  const std::string data = xinyue_flow_data(iActivityId, iFlowId, package_id, lqlevel, teamid);
  return send_flow(*this, xinyue_battle_ground_activity(), ctx, iActivityId, iFlowId, data,
                   print_res);
}

Json AccountRunner::xinyue_battle_ground_op(const std::string& ctx, const std::string& iFlowId,
                                            const std::string& package_id, bool print_res,
                                            std::int64_t lqlevel, const std::string& teamid) {
  return xinyue_op(ctx, urls_.iActivityId_xinyue_battle_ground, iFlowId, package_id, print_res,
                   lqlevel, teamid);
}

std::string AccountRunner::xinyue_flow_data(const std::string& iActivityId,
                                            const std::string& iFlowId,
                                            const std::string& package_id, std::int64_t lqlevel,
                                            const std::string& teamid) const {
  // The club serves every level below 5 as level 1.
  if (lqlevel < 5) lqlevel = 1;
  FormatValues values = flow_values(xinyue_battle_ground_activity(), iActivityId, iFlowId);
  values.emplace_back("package_id", package_id);
  values.emplace_back("lqlevel", std::to_string(lqlevel));
  values.emplace_back("teamid", teamid);
  return format(urls_.amesvr_raw_data, values);
}

Json AccountRunner::xinyue_sailiyam_op(const std::string& ctx, const std::string& iFlowId,
                                       const std::string& dzid, const std::string& iPackageId,
                                       bool print_res) {
  const std::string& iActivityId = urls_.iActivityId_xinyue_sailiyam;
  const std::string data = xinyue_sailiyam_flow_data(iActivityId, iFlowId, dzid, iPackageId);
  return send_flow(*this, xinyue_sailiyam_activity(), ctx, iActivityId, iFlowId, data, print_res);
}

std::string AccountRunner::xinyue_sailiyam_flow_data(const std::string& iActivityId,
                                                     const std::string& iFlowId,
                                                     const std::string& dzid,
                                                     const std::string& iPackageId) const {
  FormatValues values = flow_values(xinyue_sailiyam_activity(), iActivityId, iFlowId);
  values.emplace_back("dzid", dzid);
  values.emplace_back("page", "1");
  values.emplace_back("iPackageId", iPackageId);
  return format(urls_.amesvr_raw_data, values);
}

Json AccountRunner::dnf_female_mage_awaken_op(const std::string& ctx, const std::string& iFlowId,
                                              bool print_res) {
  const std::string& iActivityId = urls_.iActivityId_dnf_female_mage_awaken;
  const std::string data = dnf_female_mage_awaken_flow_data(iActivityId, iFlowId);
  Json res = send_flow(*this, dnf_female_mage_awaken_activity(), ctx, iActivityId, iFlowId, data,
                       print_res);
  // The helper app's token can only be renewed by the user: say so after every flow it fails.
  if (is_dnf_helper_login_expired(res)) {
    KLOG_WARNING("{}dnf助手的登录态已过期，目前需要手动更新，具体操作流程如下", color("fg_bold_yellow"));
    show_dnf_helper_info_guide();
  }
  return res;
}

std::string AccountRunner::dnf_female_mage_awaken_flow_data(const std::string& iActivityId,
                                                            const std::string& iFlowId) const {
  // The bound DNF role; without one its fields stay empty.
  std::string serviceID, roleCode, roleName;
  if (const GameRoleInfo* role = bizcode_2_bind_role_map_.find("dnf")) {
    serviceID = role->sRoleInfo.serviceID;
    roleCode = role->sRoleInfo.roleCode;
    roleName = role->sRoleInfo.roleName;
  }
  const DnfHelperInfoConfig& helper = cfg_.dnf_helper_info;
  FormatValues values = flow_values(dnf_female_mage_awaken_activity(), iActivityId, iFlowId);
  values.emplace_back("sArea", serviceID);
  values.emplace_back("serverId", serviceID);
  values.emplace_back("sRoleId", roleCode);
  values.emplace_back("sRoleName", http::form_encode(roleName));
  values.emplace_back("uin", uin2qq(cfg_.account_info.uin));
  values.emplace_back("userId", helper.userId);
  values.emplace_back("token", helper.token);
  values.emplace_back("nickName", http::form_encode(helper.nickName));
  values.emplace_back("skey", cfg_.account_info.skey);
  return format(urls_.amesvr_raw_data, values);
}

}  // namespace kestrix
