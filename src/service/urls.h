// The endpoint catalogue: every address template and body template that the operations fill with
// `AccountRunner::format`, and the activity ids of the AMS activities that the run reaches. Each
// address is "https://" + the host of its deployment setting + path + query template; the `{name}`
// placeholders are left for the filling. A catalogue is built from the deployment settings of the
// moment it is constructed and never changes afterwards.
#pragma once

#include <string>

namespace kestrix {

struct Urls {
  // Reads the host settings from deployment().
  Urls();

  // DJC app gateway (djc_app_host) and game web apps (game_apps_host).
  std::string balance;                // bean balance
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

  // Gift endpoints.
  std::string heizuan_gift;        // black-diamond gift (dnf_act_host)
  std::string credit_gift;         // credit gift (dnf_act_host)
  std::string credit_xinyue_gift;  // high-credit club gift (game_credit_host): gift_group
  std::string qq_video;            // video activity (video_activity_host)

  // Body of the DJC sign-in flow; the caller gives iFlowId.
  std::string sign_raw_data;

  // AMS activity flow: the address (the caller names amesvr_host) and its 28-field body.
  std::string amesvr;
  std::string amesvr_raw_data;

  // Activity ids used with amesvr.
  std::string iActivityId_xinyue_battle_ground;
  std::string iActivityId_xinyue_sailiyam;
  std::string iActivityId_dnf_female_mage_awaken;
};

}  // namespace kestrix
