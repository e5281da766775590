// The DJC app's endpoints: every address template and body template of the daily DJC routine, the
// role binding and the mobile-game gifts and wishes, filled with `AccountRunner::format`. Each
// address is "https://" + the host of its deployment setting + path + query template. A runner
// builds its catalogue (`runner.catalogue<DjcUrls>()`) from the deployment settings of the moment
// it is first asked for; it never changes afterwards.
#pragma once

#include <string>

namespace kestrix {

struct DjcUrls {
  // Reads the host settings from deployment().
  DjcUrls();

  // DJC app gateway (djc_app_host) and game web apps (game_apps_host).
  std::string imsdk_login;            // app message login
  std::string user_login_event;       // first login of the day
  std::string sign;                   // DJC daily sign-in flow (ams_comm_host); body sign_raw_data
  std::string sign_reward_rule;       // sign-in reward rules
  std::string usertask;               // daily task list
  std::string take_task_reward;       // claim a task reward: iruleId
  std::string task_report;            // report a task as done: task_type
  std::string exchangeItems;          // buy goods with beans: iGoodsSeqId, iZone, lRoleId, rolename
  std::string query_bind_role_list;   // roles bound in the app
  std::string query_game_gift_bags;   // gift packages of a game: bizcode
  std::string recieve_game_gift;      // claim a gift package
  std::string query_wish_goods_list;  // goods that can be wished: plat, biz
  std::string query_wish;             // current wishes: appUid
  std::string delete_wish;            // delete a wish: sKeyId
  std::string make_wish;              // file a wish

  // Body of the DJC sign-in flow; the caller gives iFlowId.
  std::string sign_raw_data;
};

}  // namespace kestrix
