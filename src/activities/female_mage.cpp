#include "activities/female_mage.h"

#include "activities/dnf_helper_guide.h"
#include "config/deployment.h"
#include "config/sign.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/util.h"

namespace kestrix {
namespace {

struct MageFlow {
  const char* iFlowId;
  const char* label;
};

// Kept apart from the rewards because it is sent even when no token is configured.
constexpr MageFlow kQueryFlow = {"712497", "查询"};

// The rewards, in the order they are claimed. A refused one (not earned yet, taken already)
// only shows in its logged answer.
constexpr MageFlow kRewardFlows[] = {
    {"712951", "时间的引导石 * 10"},
    {"712970", "魂灭结晶礼盒 (200个)"},
    {"712971", "神秘契约礼盒 (1天)"},
    {"712972", "抗疲劳秘药 (10点)"},
    {"712973", "装备品级调整箱礼盒 (1个)"},
    {"712974", "复活币礼盒 (1个)"},
    {"712975", "神秘的符文原石"},
    {"712977", "成长胶囊 (50百分比) (Lv50~99)"},
    {"712978", "黑钻(3天)"},
    {"712981", "本职业稀有护石神秘礼盒"},
    {"713370", "每周签到3/5/7次时获得娃娃机抽奖次数"},
    {"712623", "娃娃机抽奖"},
    {"710474", "回归礼包"},
};

}  // namespace

// Built from deployment() on each call, so it follows the settings of the moment; the body builder
// and the sender each make their own copy.
AmsActivity dnf_female_mage_awaken_activity() {
  const DeploymentConfig& d = deployment();
  return {kDnfFemaleMageAwakenActivityId, d.ams_comm_host, "bb", "group_k",
          ams_page_address(d.dnf_helper_site_host, "/act/dnf/mageawaken/index1/")};
}

Json dnf_female_mage_awaken_op(AccountRunner& runner, const std::string& ctx,
                               const std::string& iFlowId, bool print_res) {
  const std::string data =
      dnf_female_mage_awaken_flow_data(runner, kDnfFemaleMageAwakenActivityId, iFlowId);
  Json res = ams_flow(runner, dnf_female_mage_awaken_activity(), ctx, iFlowId, data, print_res);
  // The helper app's token can only be renewed by the user: say so after every flow it fails.
  if (is_dnf_helper_login_expired(res)) {
    KLOG_WARNING("{}dnf助手的登录态已过期，目前需要手动更新，具体操作流程如下", color("fg_bold_yellow"));
    show_dnf_helper_info_guide();
  }
  return res;
}

std::string dnf_female_mage_awaken_flow_data(const AccountRunner& runner,
                                             const std::string& iActivityId,
                                             const std::string& iFlowId) {
  // The bound DNF role; without one its fields stay empty.
  std::string serviceID, roleCode, roleName;
  // find gives a null pointer when no DNF role is bound, and the three texts then stay empty. The
  // daily step stops before that case, but a direct caller can reach it.
  if (const GameRoleInfo* role = runner.bizcode_2_bind_role_map().find("dnf")) {
    serviceID = role->sRoleInfo.serviceID;
    roleCode = role->sRoleInfo.roleCode;
    roleName = role->sRoleInfo.roleName;
  }
  const AccountConfig& cfg = runner.cfg();
  const DnfHelperInfoConfig& helper = cfg.dnf_helper_info;
  AmsActivity activity = dnf_female_mage_awaken_activity();
  // Only the id is replaced; the host, the group and the page remain those of this activity.
  activity.iActivityId = iActivityId;
  // The role name and the nickname are free text, so they are form-encoded here: a raw "&" or "="
  // in them would split or alter the fields of the body. One serviceID fills both sArea and
  // serverId.
  return ams_flow_data(runner, activity, iFlowId,
                       {{"sArea", serviceID},
                        {"serverId", serviceID},
                        {"sRoleId", roleCode},
                        {"sRoleName", http::form_encode(roleName)},
                        {"uin", uin2qq(cfg.account_info.uin)},
                        {"userId", helper.userId},
                        {"token", helper.token},
                        {"nickName", http::form_encode(helper.nickName)},
                        {"skey", cfg.account_info.skey}});
}

Json query_dnf_female_mage_awaken_info(AccountRunner& runner) {
  return dnf_female_mage_awaken_op(runner, kQueryFlow.label, kQueryFlow.iFlowId);
}

void dnf_female_mage_awaken(AccountRunner& runner) {
  show_head_line("10月女法师三觉");
  if (!runner.cfg().function_switches.get_dnf_female_mage_awaken) {
    KLOG_WARNING("未启用领取10月女法师三觉活动合集功能，将跳过");
    return;
  }
  // The role fills every flow's body: without it nothing can be sent.
  if (!runner.bizcode_2_bind_role_map().contains("dnf")) {
    KLOG_WARNING("未在道聚城绑定dnf角色信息，将跳过本活动，请移除配置或前往绑定");
    return;
  }
  query_dnf_female_mage_awaken_info(runner);
  // Only an empty token is caught here. An expired one shows up in the answers, where the send
  // function logs the guide.
  if (runner.cfg().dnf_helper_info.token.empty()) {
    KLOG_WARNING("{}未配置dnf助手相关信息，无法进行10月女法师三觉相关活动，请按照下列流程进行配置",
                 color("fg_bold_yellow"));
    show_dnf_helper_info_guide();
    return;
  }
  // The order matters near the end: by their labels, 713370 grants the draws that 712623 then
  // uses.
  for (const MageFlow& flow : kRewardFlows) dnf_female_mage_awaken_op(runner, flow.label, flow.iFlowId);
}

}  // namespace kestrix
