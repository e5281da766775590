// The gift endpoints outside the DJC app and the AMS activities:
//   - the DNF task lottery on dnf_act_host ("/mtask/lottery/"), told apart by `actIdList`: the
//     black-diamond level gift (44c24e, -50014 while the black-diamond page has no role) and the
//     credit-star gift (13c48b), each once a month; answers {"iRet": <number>, "sMsg", "data"};
//   - the high-credit gifts on game_credit_host, gift groups 1 and 2, each once a month;
//     answers {"code": <number>, "msg", "data"};
//   - the video activity on video_activity_host (act_id 108810): seven rewards; answers
//     {"ret": 0, "msg", "data": {"sys_code", "lottery_txt"}}. Its requests carry the video
//     site's cookies "appid=3000501", "main_login=qq" and "vuserid=<digits or nothing>";
//   - the black-diamond page on dnf_site_host that the program opens for an unbound role.
// Each checks the QQ login cookies (uin and skey) and the catalogue entry's query.
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "activities.h"
#include "catalogue.h"
#include "checks.h"
#include "services.h"
#include "state.h"

namespace kestrix::sim {

namespace {

// The reply shape of one endpoint family and its codes for a refused request.
struct GiftShape {
  std::function<json(int code, const std::string& msg)> body;
  int not_logged_in;
  int bad_parameters;

  Reply reply(int code, const std::string& msg) const { return Reply::json_reply(body(code, msg)); }
  [[noreturn]] void reject(int code, const std::string& msg, const std::string& reason) const {
    throw Rejection(reply(code, msg), reason);
  }
};

const GiftShape kLotteryShape{
    [](int code, const std::string& msg) { return json{{"iRet", code}, {"sMsg", msg}}; }, -50001, -50002};

const GiftShape kCreditShape{
    [](int code, const std::string& msg) { return json{{"code", code}, {"msg", msg}}; }, -1, -2};

const GiftShape kVideoShape{[](int code, const std::string& msg) {
                              return json{{"ret", code},
                                          {"msg", msg},
                                          {"data", {{"sys_code", code}, {"lottery_txt", msg}}}};
                            },
                            -11, -2};

// Runs the common checks, giving their refusals this family's shape.
template <typename Check>
decltype(auto) checked(const GiftShape& shape, Check&& check) {
  try {
    return check();
  } catch (const Rejection& r) {
    const json& orig = r.reply().body;
    bool login = orig.value("ret", json()) == json(std::to_string(checks::kNotLoggedIn));
    shape.reject(login ? shape.not_logged_in : shape.bad_parameters, orig.value("msg", ""), r.what());
  }
}

// The logged-in account and the query's values of a catalogue entry.
struct Checked {
  Account& account;
  Captures query;
};

Checked logged_in_request(Exchange& ex, const GiftShape& shape, const std::string& entry) {
  Account& account = checked(shape, [&]() -> Account& { return checks::logged_in_account(ex, checks::Shape::djc); });
  Captures query = checked(shape, [&] {
    Captures q = checks::query_fits(ex, checks::Shape::djc, catalogue::entry(entry));
    checks::common_values(ex, checks::Shape::djc, account, "", q);
    return q;
  });
  return {account, std::move(query)};
}

// --- DNF task lottery ------------------------------------------------------------------------

struct LotteryGift {
  const char* act_id;
  const char* entry;
  const char* package;
};

constexpr LotteryGift kLotteryGifts[] = {{"44c24e", "heizuan_gift", "黑钻等级礼包"},
                                         {"13c48b", "credit_gift", "信用星级礼包"}};

constexpr int kHeizuanUnbound = -50014;
constexpr int kTakenThisMonth = -50010;

Reply lottery(Exchange& ex) {
  std::string act = find_value(ex.query, "actIdList").value_or("");
  const LotteryGift* gift = nullptr;
  for (const auto& g : kLotteryGifts)
    if (act == g.act_id) gift = &g;
  if (!gift) kLotteryShape.reject(kLotteryShape.bad_parameters, "活动不存在", "unknown actIdList " + act);
  Checked req = logged_in_request(ex, kLotteryShape, gift->entry);
  return with_activity_account(ex, req.account.qq, [&](ActivitiesState&, ActivityAccount& a) {
    LotteryGiftState& s = a.lottery;
    if (act == "44c24e" && !s.heizuan_role_bound)
      return kLotteryShape.reply(kHeizuanUnbound, "请先绑定角色信息");
    if (s.taken.has(this_month(), act)) return kLotteryShape.reply(kTakenThisMonth, "您本月已经领取过了");
    s.taken.add(this_month(), act);
    json body = kLotteryShape.body(0, fmt::format("恭喜您获得了{}", gift->package));
    body["data"] = {{"sPackageName", gift->package}};
    return Reply::json_reply(body);
  });
}

Reply blackdiamond_page(Exchange&) {
  return Reply::page(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>黑钻等级礼包</title></head>"
      "<body><p>请选择领取礼包的角色</p></body></html>");
}

// --- high-credit gifts -----------------------------------------------------------------------

Reply credit_xinyue(Exchange& ex) {
  Checked req = logged_in_request(ex, kCreditShape, "credit_xinyue_gift");
  std::string group = req.query["gift_group"];
  if (group != "1" && group != "2")
    kCreditShape.reject(kCreditShape.bad_parameters, "礼包不存在", "gift_group \"" + group + "\" is not 1 or 2");
  return with_activity_account(ex, req.account.qq, [&](ActivitiesState&, ActivityAccount& a) {
    CreditGiftState& s = a.credit;
    if (!s.high_credit || (group == "2" && !s.gamer))
      return kCreditShape.reply(10001, "您暂不满足该礼包的领取条件");
    if (s.taken.has(this_month(), group)) return kCreditShape.reply(10002, "您本月已经领取过该礼包了");
    s.taken.add(this_month(), group);
    json body = kCreditShape.body(0, "领取成功");
    body["data"] = {{"gift_group", std::stoi(group)}};
    return Reply::json_reply(body);
  });
}

// --- video activity --------------------------------------------------------------------------

struct VideoReward {
  const char* module;
  const char* prize;
  bool daily;
  int login_days;   // days logged in that it needs (0: none)
  bool online_30;   // needs 30 minutes online today
};

constexpr VideoReward kVideoRewards[] = {
    {"125888", "幸运勇士礼包", true, 0, false},   {"125890", "勇士见面礼-礼包", false, 0, false},
    {"125911", "勇士见面礼-令牌", false, 0, false}, {"125905", "在线30分钟礼包", true, 0, true},
    {"125906", "累积3天礼包", false, 3, false},    {"125908", "累积7天礼包", false, 7, false},
    {"125907", "累积15天礼包", false, 15, false},
};

constexpr const char* kVideoActivity = "108810";
constexpr const char* kUnboundText = "您当前还未绑定游戏帐号，请先绑定哦~";

std::map<std::string, std::string> cookies_of(const std::string& header) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    std::string part = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    part.erase(0, part.find_first_not_of(' '));
    if (std::size_t eq = part.find('='); eq != std::string::npos)
      out.emplace(part.substr(0, eq), part.substr(eq + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool digits_or_empty(const std::string& s) {
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

// The video site's cookies: its application id, the QQ login kind and the video user id (the
// cookie must be there; its value is empty before the video site has issued one).
std::string video_cookies(Exchange& ex) {
  auto cookies = cookies_of(ex.header("Cookie"));
  auto refuse = [](const std::string& why) {
    kVideoShape.reject(kVideoShape.not_logged_in, "请先登录", "video cookies: " + why);
  };
  if (cookies["appid"] != "3000501") refuse("appid is not 3000501");
  if (cookies["main_login"] != "qq") refuse("main_login is not qq");
  auto vuserid = cookies.find("vuserid");
  if (vuserid == cookies.end()) refuse("no vuserid cookie");
  if (!digits_or_empty(vuserid->second)) refuse("vuserid \"" + vuserid->second + "\" is not a video user id");
  return vuserid->second;
}

Reply video_answer(const ActivitiesSettings& settings, int code, const std::string& text) {
  json sys_code = settings.video_sys_code_text ? json(std::to_string(code)) : json(code);
  return Reply::json_reply({{"ret", 0}, {"msg", ""}, {"data", {{"sys_code", sys_code}, {"lottery_txt", text}}}});
}

Reply claim_video_reward(const ActivitiesSettings& settings, VideoState& v, const VideoReward& r) {
  if (!v.bound) return video_answer(settings, -904, kUnboundText);
  if (v.system_error.count(r.module)) return video_answer(settings, -1010, "系统错误");
  std::string day = this_day();
  if (r.daily ? v.daily.has(day, r.module) : v.once.count(r.module) > 0)
    return video_answer(settings, -903, "您已经领取过了哦~");
  if (v.login_days < r.login_days)
    return video_answer(settings, -902, fmt::format("累计登录{}天后才能领取哦~", r.login_days));
  if (r.online_30 && !v.online_30) return video_answer(settings, -902, "今日在线30分钟后才能领取哦~");
  if (r.daily) v.daily.add(day, r.module);
  else v.once.insert(r.module);
  return video_answer(settings, 0, fmt::format("恭喜您获得了{}", r.prize));
}

Reply video(Exchange& ex) {
  Checked req = logged_in_request(ex, kVideoShape, "qq_video");
  std::string vuserid = video_cookies(ex);
  auto bad = [](const std::string& what) {
    kVideoShape.reject(kVideoShape.bad_parameters, "参数错误", "bad parameter: " + what);
  };
  if (req.query["act_id"] != kVideoActivity) bad("act_id " + req.query["act_id"] + " is not 108810");
  if (req.query["type"] != "21" || req.query["option"] != "100") bad("type/option are not 21/100");
  const VideoReward* reward = nullptr;
  for (const auto& r : kVideoRewards)
    if (req.query["module_id"] == r.module) reward = &r;
  if (!reward) bad("unknown module_id " + req.query["module_id"]);
  return with_activity_account(ex, req.account.qq, [&](ActivitiesState& state, ActivityAccount& a) {
    a.video.last_vuserid = vuserid;
    return claim_video_reward(state.settings, a.video, *reward);
  });
}

}  // namespace

void register_gift_endpoints(Router& router) {
  const auto& lottery_entry = catalogue::entry("heizuan_gift");
  router.add(lottery_entry.host_setting, "GET", lottery_entry.path, lottery);
  const auto& credit = catalogue::entry("credit_xinyue_gift");
  router.add(credit.host_setting, "GET", credit.path, credit_xinyue);
  const auto& video_entry = catalogue::entry("qq_video");
  router.add(video_entry.host_setting, "GET", video_entry.path, video);
  router.add("dnf_site_host", "GET", "/act/blackDiamond/gift.shtml", blackdiamond_page);
}

}  // namespace kestrix::sim
