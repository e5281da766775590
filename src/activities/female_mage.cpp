#include "activities/female_mage.h"

#include "core/log.h"
#include "core/util.h"
#include "service/dnf_helper_guide.h"

namespace kestrix {
namespace {

struct MageFlow {
  const char* iFlowId;
  const char* label;
};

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

Json query_dnf_female_mage_awaken_info(AccountRunner& runner) {
  return runner.dnf_female_mage_awaken_op(kQueryFlow.label, kQueryFlow.iFlowId);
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
  if (runner.cfg().dnf_helper_info.token.empty()) {
    KLOG_WARNING("{}未配置dnf助手相关信息，无法进行10月女法师三觉相关活动，请按照下列流程进行配置",
                 color("fg_bold_yellow"));
    show_dnf_helper_info_guide();
    return;
  }
  for (const MageFlow& flow : kRewardFlows) runner.dnf_female_mage_awaken_op(flow.label, flow.iFlowId);
}

}  // namespace kestrix
