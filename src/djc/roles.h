// Role binding: the roles bound in the DJC app, the account's mobile game, and the start-up check
// that every role the account's settings need is bound.
#pragma once

#include <optional>

#include "service/account_runner.h"
#include "service/roles.h"

namespace kestrix {

// Queries the bind list and refills the runner's role map by business code.
void get_bind_role_list(AccountRunner& runner);
// Puts the roles of a bind-list reply into `roles` by business code, one after the other. Throws
// ReplyError when the list or an element has the wrong shape, ConfigTypeError when a role's member
// has another type than its field; the roles before it stay put.
void read_bind_role_list(const Json& res, BindRoleMap& roles);
// The configured mobile game; with "任意手游" the first bound mobile game, written back into the
// settings (nullopt when none is bound). An unknown name ends the program (see get_game_info).
std::optional<GameInfo> get_mobile_game_info(AccountRunner& runner);
// The start-up check: first-run notices, credential check, bind list, then whether DNF and the
// mobile game are bound as the settings need. Warns about what is missing.
bool check_djc_role_binding(AccountRunner& runner);
// True when the configured mobile game has a bound mobile-game role; warns otherwise.
bool check_mobile_game_bind(AccountRunner& runner);

}  // namespace kestrix
