// The gifts claimed from endpoints of their own, each a step of the daily run with its own
// function switch: the monthly black-diamond level gift, the game-credit gifts, and the rewards
// of the video site's DNF activity.
#pragma once

#include <optional>
#include <string>

#include "core/json_fwd.h"
#include "service/account_runner.h"

namespace kestrix {

// The black-diamond step; its answer, or nothing when the switch is off. An answer with `iRet`
// -50014 (no role bound on the black-diamond page) shows a message box, then opens that page.
std::optional<Json> get_heizuan_gift(AccountRunner& runner);

// The credit-gift step: the credit-star gift, then the two high-credit gifts, whose failures
// (the service is often down) are logged and end the step normally.
void get_credit_xinyue_gift(AccountRunner& runner);

// The video activity step: the binding check, then the seven rewards in order.
void qq_video(AccountRunner& runner);

// Claims "125888" at debug level and warns when the answer says no game role is bound.
void check_qq_video(AccountRunner& runner);

// Claims one video reward (type "21", option "100"); warns on the service's -1010 "系统错误".
Json qq_video_op(AccountRunner& runner, const std::string& ctx, const std::string& module_id,
                 bool print_res = true);

// Sends one video activity request and returns the answer. Its cookies are the base cookies and
// then, each after "; ", "appid=3000501", "main_login=qq" and "vuserid=" with the account's video
// user id (empty when none is known).
Json _qq_video_op(AccountRunner& runner, const std::string& ctx, const std::string& type,
                  const std::string& option, const std::string& module_id, bool print_res = true);

}  // namespace kestrix
