#include "activities/dnf_helper_guide.h"

#include <string>

#include "core/json.h"
#include "core/log.h"
#include "core/util.h"

namespace kestrix {
namespace {

// The steps and notes, shown in bold yellow. The token's form is shown with a made-up value.
constexpr const char* kGuideSteps[] = {
    "1. 在手机上打开dnf助手并保持登录，进入【活动】，找到【艾丽丝的密室，塔罗牌游戏】活动并打开，"
    "点击右上角的分享按钮，将活动分享给QQ好友【我的电脑】",
    "2. 在电脑上的QQ中打开与【我的电脑】的聊天，找到刚分享的链接，其网址中有一段形如 &token=abcdefgh "
    "的参数，将等号后面的值（到下一个&为止）填入配置工具中本账号的【dnf助手信息】的token一栏",
    "ps：nickName和userId可以在dnf助手中点击右下角的【我的】，再点击右上角的【编辑】按钮查看，"
    "其中显示的昵称即为nickName，社区ID即为userId",
    "____________________________________________________________",
    "ps：如果刚按上述流程配置好，运行时又立即提示登录态已过期，通常是因为为了获取各个账号的token，"
    "在同一个dnf助手中先后登录了多个账号：登录下一个账号会使上一个账号的token失效",
    "ps：如需同时使用多个账号，请为每个账号各开一个dnf助手，比如使用安卓模拟器的多开功能，或者手机自带的应用分身功能",
};

// What to do when no share link carries a token, shown in bold green.
constexpr const char* kGuideFallback =
    "如果dnf助手中已经没有上述活动，可以试试其他活动的分享链接，看看其中是否有token参数\n"
    "如果所有分享链接中都没有token，就只能从dnf助手的https流量中获取（某个请求的cookie或者提交的表单中的token），推荐以下两种方式：\n"
    "1. 使用安卓上的抓包应用直接抓取dnf助手的请求，参考：https://github.com/emanuele-f/PCAPdroid\n"
    "2. 在VirtualXposed等虚拟框架中运行dnf助手，配合JustTrustMe等绕过证书校验的模块，再通过电脑上的Fiddler等调试代理抓包，"
    "参考：https://github.com/android-hacker/VirtualXposed 、https://github.com/Fuzion24/JustTrustMe 、"
    "https://www.telerik.com/fiddler";

}  // namespace

// Each array element becomes a log entry of its own. Neighbouring literals without a comma between
// them are one element, so the commas decide where an entry ends.
void show_dnf_helper_info_guide() {
  for (const char* line : kGuideSteps) KLOG_WARNING("{}{}", color("fg_bold_yellow"), line);
  KLOG_WARNING("{}{}", color("fg_bold_green"), kGuideFallback);
}

bool is_dnf_helper_login_expired(const Json& res) {
  if (!res.is_object()) return false;
  const auto flow = res.find("flowRet");
  if (flow == res.end() || !flow->is_object()) return false;
  const auto iRet = flow->find("iRet");
  const auto sMsg = flow->find("sMsg");
  // The code alone isn't enough: "700" also stands for other refusals, such as the simulator's
  // full team, so the message must match exactly too.
  return iRet != flow->end() && sMsg != flow->end() && *iRet == "700" &&
         *sMsg == "登录态失效,请重新登录";
}

}  // namespace kestrix
