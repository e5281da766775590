// The two in-app tasks of the daily DJC routine: claiming today's package of the seven-day
// sign-in gifts of the account's mobile game ("礼包达人"), and filing a wish for an item of
// 王者荣耀 ("有理想").
#include "djc/gifts.h"

#include <stdexcept>

#include <fmt/format.h>

#include "config/db.h"
#include "config/sign.h"
#include "core/log.h"
#include "core/util.h"
#include "djc/roles.h"
#include "djc/rules.h"
#include "djc/urls.h"
#include "service/account_runner.h"
#include "service/reply.h"

namespace kestrix {
namespace {

// Indexed by weekday_index, so Monday is entry 0 and Sunday entry 6; the order must match that
// function.
constexpr const char* kWeekdayNames[] = {"一", "二", "三", "四", "五", "六", "日"};

void warn_cyan(const std::string& text) { KLOG_WARNING("{}{}", color("fg_bold_cyan"), text); }

}  // namespace

// An empty result has two causes: no mobile game was found, in which case no request is sent, or
// the reply lists no seven-day sign-in package.
std::vector<MobileGameGiftInfo> get_mobile_game_gifts(AccountRunner& runner) {
  const std::optional<GameInfo> game = get_mobile_game_info(runner);
  if (!game) return {};
  // The same label goes to the request and to the reply readers, so a ReplyError names the step
  // that appears in the log.
  const std::string ctx = fmt::format("查询{}礼包信息", game->dao_text());
  const Json res = runner.get(ctx, runner.catalogue<DjcUrls>().query_game_gift_bags, {{"bizcode", game->bizCode}}, false);
  return seven_day_sign_in_gifts(reply_list(res, ctx, "data.list.data"), ctx);
}

// Each missing precondition ends in a warning and an early return, so the claim is sent only with
// a game, a bound role and a package for today. get_mobile_game_gifts looks the game up again and
// gets the same one, since the role map doesn't change in between.
void take_mobile_game_gift(AccountRunner& runner) {
  const std::optional<GameInfo> game = get_mobile_game_info(runner);
  if (!game) {
    KLOG_WARNING(
        "未在道聚城找到任何绑定的手游，无法完成《礼包达人》任务，本次跳过领取手游礼包。请前往道聚城绑定任意一个手游，如王者荣耀");
    return;
  }
  // The pointer refers into the runner's role map, so it must not be used after get_bind_role_list
  // has cleared and refilled that map.
  const GameRoleInfo* bound = runner.bizcode_2_bind_role_map().find(game->bizCode);
  if (bound == nullptr) {
    KLOG_WARNING(
        "未在道聚城绑定【{}】的角色信息，无法完成《礼包达人》任务，本次跳过领取手游礼包。请前往道聚城app进行绑定，或调整config.toml配置中的手游名称",
        game->bizName);
    return;
  }
  const RoleInfo& role = bound->sRoleInfo;

  const std::vector<MobileGameGiftInfo> gifts = get_mobile_game_gifts(runner);
  if (gifts.empty()) {
    KLOG_WARNING("未找到手游【{}】的有效七日签到配置，请换个手游，比如王者荣耀", log::outside(game->bizName));
    return;
  }
  const int today = weekday_index(get_now());
  // A list may hold fewer than seven packages. With 5 of them, Friday (4) still gets the last one,
  // while Saturday (5) stops here because 5 >= 5. The cast is valid since weekday_index is never
  // negative.
  if (static_cast<std::size_t>(today) >= gifts.size()) {
    KLOG_WARNING(
        "手游【{}】的七日签到礼包只找到{}个，没有今天（星期{}）的礼包，本次跳过领取。若每天都缺，请换个手游，比如王者荣耀",
        game->bizName, gifts.size(), kWeekdayNames[today]);
    return;
  }
  // The position in the list sorted by `iSort` decides the day: the first package is Monday's.
  const MobileGameGiftInfo& gift = gifts[static_cast<std::size_t>(today)];

  runner.get(fmt::format("3.2 一键领取{}日常礼包-{}", role.gameName, gift.sTask), runner.catalogue<DjcUrls>().recieve_game_gift,
      {{"bizcode", game->bizCode},
       {"iruleId", gift.iRuleId},
       {"systemID", role.systemID},
       {"sPartition", role.areaID},
       {"channelID", role.channelID},
       {"channelKey", role.channelKey},
       {"roleCode", role.roleCode},
       {"sRoleName", role.roleName}});
}

// Every check that can rule out a wish runs before the existing wishes are deleted. An account
// whose role or goods item doesn't qualify therefore keeps the wishes it has.
void make_wish(AccountRunner& runner) {
  const GameRoleInfo* bound = runner.bizcode_2_bind_role_map().find("yxzj");
  if (bound == nullptr) {
    warn_cyan("未在道聚城绑定王者荣耀，将跳过许愿功能。建议使用安卓模拟器下载道聚城，在上面绑定王者荣耀");
    return;
  }
  const RoleInfo& role = bound->sRoleInfo;
  if (role.channelKey.find("苹果") != std::string::npos) {
    warn_cyan(fmt::format(
        "ios端不能许愿手游，建议使用安卓模拟器下载道聚城，在上面绑定王者荣耀。roleModel={}",
        role.to_string()));
    return;
  }

  constexpr std::string_view kGoodsList = "3.3.0  查询许愿道具";
  const Json goods_list = runner.get(std::string(kGoodsList), runner.catalogue<DjcUrls>().query_wish_goods_list,
                              {{"plat", role.systemID}, {"biz", role.bizCode}}, false);
  // A reply that isn't an object yields end() here and so takes the same exit as one whose `data`
  // is missing or empty.
  const auto data = goods_list.is_object() ? goods_list.find("data") : goods_list.end();
  if (data == goods_list.end() || is_empty_value(*data)) {
    KLOG_WARNING("在{}上游戏【{}】暂不支持许愿，query_wish_item_list_res={}", role.systemKey,
                 role.gameName, json_text(goods_list));
    return;
  }
  // `data` is known to be non-empty but may still be a text or a number, so its type is tested
  // before looking up `goods`.
  const auto goods = data->is_object() ? data->find("goods") : data->end();
  if (goods == data->end() || !goods->is_array() || goods->empty()) {
    KLOG_WARNING("在{}上游戏【{}】的许愿道具列表中没有任何道具，本次跳过许愿，可以明天再试或在道聚城许愿界面确认是否支持该游戏",
                 role.systemKey, role.gameName);
    return;
  }
  // Only the first item of the list is wished for; later items are not read.
  GoodsInfo goods_info;
  reply_record(goods_info, goods->front(), kGoodsList, "data.goods[0]");
  // wish_parameters throws on an item without an offer; testing it here turns that case into a
  // warning and a skipped wish.
  if (goods_info.valiDate.empty()) {
    KLOG_WARNING("许愿道具【{}】没有可选的有效期（valiDate为空），本次跳过许愿，可以明天再试",
                 goods_info.propName);
    return;
  }
  // The same holds for a systemID that isn't a number. Type "0" is exempt because wish_parameters
  // doesn't read systemID for such a role.
  if (role.type != "0" && !is_integer_text(role.systemID)) {
    KLOG_WARNING("王者荣耀角色的平台ID（systemID={}）不是数字，无法许愿，本次跳过。请在道聚城重新绑定王者荣耀角色后再试",
                 role.systemID);
    return;
  }

  constexpr std::string_view kWishList = "3.3.1 查询许愿列表";
  const Json wishes = runner.get(std::string(kWishList), runner.catalogue<DjcUrls>().query_wish,
                                 {{"appUid", uin2qq(runner.cfg().account_info.uin)}});
  const Json& wish_list = reply_list(wishes, kWishList, "data.list");
  for (std::size_t i = 0; i < wish_list.size(); ++i) {
    const std::string where = fmt::format("data.list[{}]", i);
    // Accepts text and numeric members alike. A missing one throws with its position, such as
    // data.list[2], by which time the wishes before it are already deleted.
    auto member = [&](const char* name) { return json_text(reply_member(wish_list[i], kWishList, name, where)); };
    const std::string sKeyId = member("sKeyId");
    runner.get(fmt::format("3.3.2 删除已有许愿-{}-{}", member("bizName"), member("sGoodsName")),
               runner.catalogue<DjcUrls>().delete_wish, {{"sKeyId", sKeyId}});
  }

  const Json res = runner.get("3.3.3 完成许愿任务", runner.catalogue<DjcUrls>().make_wish, wish_parameters(role, goods_info));
  // Just one answer gets its own warning below; any other `ret`, or none, ends the function
  // without a message from here.
  const auto ret = res.is_object() ? res.find("ret") : res.end();
  // The service sends this code as a text; a number with the same value is another answer.
  if (ret != res.end() && ret->is_string() && ret->get<std::string>() == "-8735") {
    KLOG_WARNING("游戏【{}】暂未开放许愿，请换个道聚城许愿界面中支持的游戏来进行许愿哦，比如王者荣耀~",
                 role.gameName);
  }
}

}  // namespace kestrix
