// The DNF helper app's login that the female-mage activity's flows carry (userId, nickName and
// token of the account's `dnf_helper_info`): the program can't obtain it, so it tells the user how
// to copy it from the app, and recognises the activity's answer for an expired token.
#pragma once

#include "core/json_fwd.h"

namespace kestrix {

// Logs the guide for getting the DNF helper credentials, step by step, at warning level.
void show_dnf_helper_info_guide();

// True when an activity answer says the helper login has expired: `flowRet` with `iRet` the
// text "700" and `sMsg` "登录态失效,请重新登录". Any other answer, of any shape, is false.
bool is_dnf_helper_login_expired(const Json& res);

}  // namespace kestrix
