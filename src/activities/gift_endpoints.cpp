#include "activities/gift_endpoints.h"

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "activities/gift_urls.h"
#include "config/deployment.h"
#include "core/desktop.h"
#include "core/json.h"
#include "core/log.h"
#include "core/util.h"
#include "service/network.h"
#include "service/reply.h"

namespace kestrix {
namespace {

// The black-diamond page answers -50014 while no role is chosen there.
constexpr int kHeizuanRoleNotBound = -50014;

constexpr const char* kVideoActivityId = "108810";

struct VideoReward {
  const char* module_id;
  const char* label;
};

// The same module as the first entry of kVideoRewards, so a full run requests 125888 twice: once
// for the binding check and once in the list.
constexpr VideoReward kCheckReward = {"125888", "幸运勇士礼包"};

constexpr VideoReward kVideoRewards[] = {
    {"125888", "幸运勇士礼包"}, {"125890", "勇士见面礼-礼包"}, {"125911", "勇士见面礼-令牌"},
    {"125905", "在线30分钟"},   {"125906", "累积3天"},         {"125908", "累积7天"},
    {"125907", "累积15天"},
};

// `data.sys_code` of the video answer to `ctx`, as a number or numeric text; throws when it is
// missing.
std::int64_t video_sys_code(const Json& res, std::string_view ctx) {
  return reply_int(res, ctx, "data.sys_code");
}

bool video_answer_is(const Json& res, std::string_view ctx, std::int64_t sys_code,
                     const char* lottery_txt) {
  // The text is looked up only once the code matches, so an answer with another code may lack
  // lottery_txt.
  return video_sys_code(res, ctx) == sys_code &&
         reply_member(res, ctx, "data.lottery_txt") == lottery_txt;
}

// The video site's cookies after the base cookies, whose text ends with its own semicolon.
std::string qq_video_cookies(const std::string& vuserid) {
  return fmt::format("; appid=3000501; main_login=qq; vuserid={}", vuserid);
}

}  // namespace

// An empty optional means that nothing was sent; an answer is returned even when it reports an
// unbound role.
std::optional<Json> get_heizuan_gift(AccountRunner& runner) {
  show_head_line("黑钻礼包");
  if (!runner.cfg().function_switches.get_heizuan_gift) {
    KLOG_WARNING("未启用领取每月黑钻等级礼包功能，将跳过");
    return std::nullopt;
  }
  Json res = runner.get("领取每月黑钻等级礼包", runner.catalogue<GiftUrls>().heizuan_gift);
  const Json& iRet = reply_member(res, "领取每月黑钻等级礼包", "iRet");
  // The type is tested first because get<double> throws on a text. Comparing as double lets both
  // -50014 and -50014.0 match.
  if (iRet.is_number() && iRet.get<double>() == kHeizuanRoleNotBound) {
    desktop()->message_box(
        "领取每月黑钻等级礼包失败，请先前往黑钻页面绑定角色信息\n若无需该功能，可前往配置文件自行关闭该功能",
        "提示", MessageBoxStyle::Warning);
    desktop()->open_url("https://" + deployment().dnf_site_host + "/act/blackDiamond/gift.shtml");
  }
  return res;
}

void get_credit_xinyue_gift(AccountRunner& runner) {
  show_head_line("腾讯游戏信用相关礼包");
  if (!runner.cfg().function_switches.get_credit_xinyue_gift) {
    KLOG_WARNING("未启用领取腾讯游戏信用相关礼包功能，将跳过");
    return;
  }
  // This request stands outside the try block: an exception here leaves the function, and the two
  // gifts below aren't requested.
  runner.get("每月信用星级礼包", runner.catalogue<GiftUrls>().credit_gift);
  try {
    runner.get("腾讯游戏信用-高信用即享礼包", runner.catalogue<GiftUrls>().credit_xinyue_gift, {{"gift_group", "1"}});
    // Spaces out the two requests to the same endpoint. If the first throws, both this wait and
    // the second request are skipped.
    sleep_seconds(runner.common_cfg().retry.request_wait_time);
    runner.get("腾讯游戏信用-高信用&游戏家即享礼包", runner.catalogue<GiftUrls>().credit_xinyue_gift, {{"gift_group", "2"}});
  } catch (const std::exception& e) {
    KLOG_EXCEPTION(e, "腾讯游戏信用这个经常挂掉<_<不过问题不大，反正每月只能领一次");
  }
}

void qq_video(AccountRunner& runner) {
  show_head_line("qq视频活动");
  if (!runner.cfg().function_switches.get_qq_video) {
    KLOG_WARNING("未启用领取qq视频活动功能，将跳过");
    return;
  }
  // The check only warns; the rewards are requested whatever it finds.
  check_qq_video(runner);
  for (const VideoReward& reward : kVideoRewards) qq_video_op(runner, reward.label, reward.module_id);
}

void check_qq_video(AccountRunner& runner) {
  const Json res = qq_video_op(runner, kCheckReward.label, kCheckReward.module_id, false);
  if (video_answer_is(res, kCheckReward.label, -904, "您当前还未绑定游戏帐号，请先绑定哦~")) {
    KLOG_WARNING("{}未绑定角色，请打开dnf助手->活动->前往【征战新团本，共享好时光】活动界面进行绑定，然后重新运行程序\n"
                 "若无需该功能，可前往配置文件自行关闭该功能",
                 color("fg_bold_cyan"));
  }
}

Json qq_video_op(AccountRunner& runner, const std::string& ctx, const std::string& module_id,
                 bool print_res) {
  Json res = _qq_video_op(runner, ctx, "21", "100", module_id, print_res);
  // An answer without data.sys_code throws here, and the reward loop doesn't catch it, so the
  // rewards after it aren't requested.
  if (video_answer_is(res, ctx, -1010, "系统错误")) {
    KLOG_WARNING("{}【需要修复这个】不知道为啥这个操作失败了，试试连上fiddler然后手动操作看看请求哪里对不上",
                 color("fg_bold_yellow"));
  }
  return res;
}

Json _qq_video_op(AccountRunner& runner, const std::string& ctx, const std::string& type,
                  const std::string& option, const std::string& module_id, bool print_res) {
  // The four names must match the placeholders of the qq_video address. The video user id travels
  // in the cookies instead.
  return runner.get(ctx, runner.catalogue<GiftUrls>().qq_video,
                    {{"act_id", kVideoActivityId}, {"module_id", module_id}, {"type", type}, {"option", option}},
                    print_res, qq_video_cookies(runner.vuserid()));
}

}  // namespace kestrix
